#pragma once
// A blocking keep-alive connection to the server under test on loopback, as the benchmarks'
// clients hold it.

#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>

namespace korvel::bench {

struct KeepAlive {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream{io};
    boost::beast::flat_buffer buf;

    explicit KeepAlive(const std::string& port) { connect(port); }
    // (Again) connects to 127.0.0.1:port, with Nagle off; what was buffered is dropped.
    void connect(const std::string& port) {
        boost::beast::error_code ec;
        stream.socket().close(ec);
        buf.clear();
        boost::asio::ip::tcp::resolver resolver(io);
        stream.connect(resolver.resolve("127.0.0.1", port));
        stream.socket().set_option(boost::asio::ip::tcp::no_delay(true));
    }
};

}  // namespace korvel::bench
