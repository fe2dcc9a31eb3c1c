#pragma once
// The fiscal register simulator: stands in for the venue's certified fiscal register while
// none is attached, approving every closed order and logging what a register would have
// printed, so the terminal's fiscal flow can be used and checked without the device.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::fiscal {

struct FiscalApproval {
    bool approved = true;
    std::string driver = "MockOKC";
    std::string receipt_no;  // "SIM-" and the order id zero-padded to six digits
};

// "SIM-000042" for order 42; ids below 1 count as 1; longer ids keep all their digits.
std::string simulated_receipt_no(std::int64_t order_id);

// Approves the closed order and writes one INFO line on the target "korvel_pos::fiscal":
// "ÖKC Simülatör Onayı: fiş=SIM-000042 sipariş=#42 yöntem=Card tutar_kr=0 kdv=%10", with the
// method as the request sent it and the amount the request asked for (0 when it gave none).
FiscalApproval approve_simulated(std::int64_t order_id, std::string_view method,
                                 std::int64_t requested_cents, std::int64_t tax_rate_percent);

// {"approved": ..., "driver": ..., "receipt_no": ...}
nlohmann::json to_json(const FiscalApproval& a);

}  // namespace korvel::fiscal
