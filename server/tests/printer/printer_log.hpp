#pragma once
// printer.log of a test: logging installed into a fresh folder, and the messages of the
// printer target read back.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/log.hpp"

namespace korvel::printer::testing {

class PrinterLog {
public:
    PrinterLog() {
        dir_ = std::filesystem::temp_directory_path() /
               ("korvel_printer_test_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        util::install_logging(util::open_log_files(dir_), util::parse_log_filter("korvel_pos=info"),
                              false);
    }
    ~PrinterLog() {
        util::install_logging(util::LogFiles{}, util::parse_log_filter("korvel_pos=info"), false);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Messages of printer.log without time stamp: "WARN TCP print ..." / "INFO Sent ...".
    std::vector<std::string> lines() const {
        std::ifstream in(dir_ / "printer.log");
        std::vector<std::string> out;
        std::string l;
        while (std::getline(in, l)) {
            auto level_at = l.find_first_not_of(' ', l.find(' '));
            auto tgt = l.find(" korvel_pos::printer: ");
            if (tgt == std::string::npos || level_at == std::string::npos) continue;
            out.push_back(l.substr(level_at, l.find(' ', level_at) - level_at) + " " +
                          l.substr(tgt + 22));
        }
        return out;
    }

    // Waits until printer.log holds at least n lines.
    std::vector<std::string> wait_lines(std::size_t n,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(6)) const {
        auto until = std::chrono::steady_clock::now() + timeout;
        auto l = lines();
        while (l.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            l = lines();
        }
        return l;
    }

    // Waits until a line containing `part` is written; returns the first such line ("" when
    // none came in time). Jobs of earlier tests may still write lines of their own.
    std::string wait_line(const std::string& part,
                          std::chrono::milliseconds timeout = std::chrono::seconds(6)) const {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (const auto& l : lines())
                if (l.find(part) != std::string::npos) return l;
            if (std::chrono::steady_clock::now() >= until) return "";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const std::filesystem::path& dir() const { return dir_; }

private:
    static int& counter() {
        static int c = 0;
        return c;
    }
    std::filesystem::path dir_;
};

}  // namespace korvel::printer::testing
