#pragma once
// Handler registration: each module adds its handlers to the map under the handler's own name
// (the route table's name column). One function per module.

#include <string>
#include <unordered_map>

#include "http/types.hpp"

namespace korvel::app {

using HandlerMap = std::unordered_map<std::string, http::Handler>;

// Static assets, manifest, event stream (app/).
void register_frame_handlers(HandlerMap& map);
// Sign-in, sign-out, registration, staff PIN, branch switch, setup (accounts/).
void register_account_handlers(HandlerMap& map);

}  // namespace korvel::app

namespace korvel::routes::pos {
void register_handlers(app::HandlerMap& map);
void register_printing_handlers(app::HandlerMap& map);  // routes/pos/printing
}
namespace korvel::routes::online {
void register_handlers(app::HandlerMap& map);
void register_printing_handlers(app::HandlerMap& map);  // routes/online/printing
}
namespace korvel::routes::kds {
void register_handlers(app::HandlerMap& map);
}
namespace korvel::routes::cash_register {
void register_handlers(app::HandlerMap& map);
}
namespace korvel::routes::reports {
void register_handlers(app::HandlerMap& map);
}
namespace korvel::routes::tabs {
void register_handlers(app::HandlerMap& map);
}
namespace korvel::routes::settings {
void register_handlers(app::HandlerMap& map);
void register_printer_handlers(app::HandlerMap& map);  // routes/settings/printers
}
namespace korvel::routes::support {
void register_handlers(app::HandlerMap& map);
}
