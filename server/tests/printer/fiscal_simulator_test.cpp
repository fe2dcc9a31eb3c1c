/*
 * Checks the simulated fiscal approval: how an order id becomes a receipt number, and which JSON
 * and log line a request yields.
 */
#include "fiscal/simulator.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "util/log.hpp"

namespace korvel::fiscal {
namespace {

TEST(FiscalSimulator, ReceiptNumbersPadToSixDigits) {
    // Ids below 1 are numbered as 1, and an id longer than six digits is kept whole.
    struct Case {
        std::int64_t id;
        const char* no;
    } cases[] = {{42, "SIM-000042"}, {7, "SIM-000007"}, {0, "SIM-000001"}, {-5, "SIM-000001"},
                 {1234567, "SIM-1234567"}};
    for (const auto& c : cases) EXPECT_EQ(simulated_receipt_no(c.id), c.no) << c.id;
}

TEST(FiscalSimulator, ApprovesAndLogsTheRequestAsSent) {
    std::ostringstream out;
    auto logger = util::logger(util::kLogFiscal);
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // Leaves out the time, so the line compares exactly.
    sink->set_pattern("%n %l %v");
    logger->sinks().push_back(sink);

    FiscalApproval a = approve_simulated(7, " Card ", 0, 10);
    logger->flush();
    // The logger outlives this test but the stream does not, so the sink must go.
    logger->sinks().pop_back();

    EXPECT_EQ(to_json(a).dump(), R"({"approved":true,"driver":"MockOKC","receipt_no":"SIM-000007"})");
    EXPECT_EQ(out.str(),
              "korvel_pos::fiscal info ÖKC Simülatör Onayı: fiş=SIM-000007 sipariş=#7 "
              "yöntem= Card  tutar_kr=0 kdv=%10\n");
}

}  // namespace
}  // namespace korvel::fiscal
