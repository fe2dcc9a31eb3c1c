#include "sync/lan_kds_push.hpp"

namespace korvel::sync {

// Does nothing until the cloud sync work fills it in, like spawn_kds_push.
void spawn_lan_kds_push(const std::string&, const std::string&, const std::string&,
                        const db::Db&) {}

}  // namespace korvel::sync
