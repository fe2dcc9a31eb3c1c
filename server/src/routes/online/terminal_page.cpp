// GET /online: the online orders terminal.
#include "accounts/registry.hpp"
#include "accounts/staff.hpp"
#include "app/extract.hpp"
#include "app/page_frame.hpp"
#include "app/render.hpp"
#include "app/state.hpp"
#include "routes/online/terminal_view.hpp"
#include "sync/cloud_http.hpp"
#include "sync/storefront_pull.hpp"

namespace korvel::routes::online {

http::Response online_terminal_page(http::Request& req) {
    auto state = app::extract_app_state(req);
    if (!state) return state.failure;
    accounts::StaffSession session = accounts::staff_session(*state, req);
    if (!session.can_online) return http::Response::see_other(accounts::home_path(session));
    db::Db db = accounts::request_db(*state, req);

    auto render = [state = state.value, req, session, db]() {
        app::View v = online_terminal_view(*state, req, db);
        app::add_frame(v, app::load_frame(*state, req, session, db),
                       {"Korvel - Online Orders", "online", 0, true});
        return app::render_page("online", v);
    };
    // Orders waiting in the cloud storefront are pulled first so they show at once; the pull
    // waits on the network, so the page is then produced on the blocking pool.
    auto biz = cloud_business(*state, req);
    if (!biz) return render();
    return http::Response::later([state = state.value, db, biz = *biz, render]() {
        sync::pull_storefront_orders(sync::cloud_http_client(),
                                     sync::cloud_base(state->cloud_api_url), biz.slug,
                                     biz.sync_token, db, state->events);
        return render();
    });
}

}  // namespace korvel::routes::online
