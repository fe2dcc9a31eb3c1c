#include "sync/lan_kds_push.hpp"

#include <boost/asio/post.hpp>

#include "sync/cloud_http.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/kds_push.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

void spawn_lan_kds_push(const std::string& base_url, const std::string& slug,
                        const std::string& sync_token, const db::Db& db) {
    if (util::trim(slug).empty() || util::trim(sync_token).empty()) return;
    boost::asio::post(background_cloud_pool(), [base_url, slug, sync_token, db] {
        (void)push_kds_state(cloud_http_client(), base_url, slug, sync_token, db);
    });
}

}  // namespace korvel::sync
