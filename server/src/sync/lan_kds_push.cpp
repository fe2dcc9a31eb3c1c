#include "sync/lan_kds_push.hpp"

#include <boost/asio/post.hpp>

#include <map>
#include <mutex>

#include "sync/cloud_http.hpp"
#include "sync/cloud_runtime.hpp"
#include "sync/kds_push.hpp"
#include "util/trim.hpp"

namespace korvel::sync {

namespace {

// Where a kitchen push goes: the business as the last change named it.
struct KdsTarget {
    std::string base_url, slug, sync_token;
    db::Db db;
};

// The kitchen pushes of each business database: present while one is under way, with the
// target of one more when a change came meanwhile. Every push reads the whole ticket list when
// it is sent, so one waiting push carries every change made while the other was on the
// network; a flood of ready posts behind a slow cloud costs one thread and one entry.
struct KdsPushes {
    std::mutex mu;
    std::map<const void*, std::optional<KdsTarget>> by_db;
};

KdsPushes& kds_pushes() {
    static auto* p = new KdsPushes;  // never destroyed, like the pool that works it
    return *p;
}

void push_in_turn(const void* key, KdsTarget target) {
    for (;;) {
        (void)push_kds_state(cloud_http_client(), target.base_url, target.slug, target.sync_token,
                             target.db);
        KdsPushes& p = kds_pushes();
        std::lock_guard<std::mutex> l(p.mu);
        auto it = p.by_db.find(key);
        if (!it->second) {
            p.by_db.erase(it);
            return;
        }
        target = std::move(*it->second);
        it->second.reset();
    }
}

}  // namespace

void spawn_lan_kds_push(const std::string& base_url, const std::string& slug,
                        const std::string& sync_token, const db::Db& db) {
    if (util::trim(slug).empty() || util::trim(sync_token).empty()) return;
    KdsTarget target{base_url, slug, sync_token, db};
    const void* key = db.conn.get();
    KdsPushes& p = kds_pushes();
    {
        std::lock_guard<std::mutex> l(p.mu);
        auto [it, idle] = p.by_db.try_emplace(key);
        if (!idle) {
            it->second = std::move(target);  // folded into the one waiting
            return;
        }
    }
    boost::asio::post(background_cloud_pool(), [key, target = std::move(target)]() mutable {
        push_in_turn(key, std::move(target));
    });
}

}  // namespace korvel::sync
