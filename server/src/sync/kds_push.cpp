#include "sync/kds_push.hpp"

namespace korvel::sync {

// Does nothing until the cloud sync work fills it in.
void spawn_kds_push(const app::AppState&, const http::Request&, const db::Db&) {}

}  // namespace korvel::sync
