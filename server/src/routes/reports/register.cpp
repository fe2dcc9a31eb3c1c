// Handlers of reports, registered by name for the route table.
#include "app/handlers.hpp"
#include "routes/cash_register/shifts.hpp"
#include "routes/reports/export.hpp"
#include "routes/reports/page.hpp"

namespace korvel::routes::reports {

void register_handlers(app::HandlerMap& map) {
    map["reports_page"] = reports_page;
    map["export_csv"] = export_csv;
    // The reports page's shift twins share the cash register's shift forms.
    map["shift_open"] = cash_register::shift_open;
    map["shift_close"] = cash_register::shift_close;
}

}  // namespace korvel::routes::reports
