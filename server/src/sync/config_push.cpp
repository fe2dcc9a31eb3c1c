#include "sync/config_push.hpp"

namespace korvel::sync {

// Does nothing until the cloud sync work fills it in; callers already store their change
// locally, so nothing is lost meanwhile.
void spawn_config_push(const app::AppState&, const http::Request&, const db::Db&,
                       std::string_view) {}

}  // namespace korvel::sync
