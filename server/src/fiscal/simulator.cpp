/*
 * Approves a closed order without a device: the receipt number is derived from the order id alone,
 * logged with the payment figures and returned in the approval.
 */
#include "fiscal/simulator.hpp"

#include <fmt/format.h>

#include "util/log.hpp"

namespace korvel::fiscal {

std::string simulated_receipt_no(std::int64_t order_id) {
    // The width is a minimum, so 1234567 gives "SIM-1234567"; repeating an order id repeats its
    // number.
    return fmt::format("SIM-{:06}", order_id < 1 ? std::int64_t{1} : order_id);
}

FiscalApproval approve_simulated(std::int64_t order_id, std::string_view method,
                                 std::int64_t requested_cents, std::int64_t tax_rate_percent) {
    FiscalApproval a;
    a.receipt_no = simulated_receipt_no(order_id);
    util::logger(util::kLogFiscal)
        ->info("ÖKC Simülatör Onayı: fiş={} sipariş=#{} yöntem={} tutar_kr={} kdv=%{}",
               a.receipt_no, order_id, method, requested_cents, tax_rate_percent);
    return a;
}

nlohmann::json to_json(const FiscalApproval& a) {
    return {{"approved", a.approved}, {"driver", a.driver}, {"receipt_no", a.receipt_no}};
}

}  // namespace korvel::fiscal
