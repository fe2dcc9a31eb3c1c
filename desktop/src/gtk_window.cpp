/*
 * Runs one GTK window around one WebKit view for the length of a single blocking call, then
 * reports how it ended. run_window keeps a Window record on its own stack and passes its address
 * to the signal and source callbacks, which share their state through it. Page messages, titles,
 * new-window requests and downloads go on to the caller's hooks. The main loop is quit by
 * close_window, reached from the window's close button or the stop descriptor, or by a web process
 * that ends before a document was committed. Only after the loop are the sources removed and the
 * window destroyed.
 */
#include "gtk_window.hpp"

#include "posix_platform.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace korvel::desktop::gtk {
namespace {

// Callbacks hold the raw address of this record, so it has to stay in place while their sources
// and signals can still fire. hooks is borrowed from the caller of run_window.
struct Window {
  const WindowHooks* hooks = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool loaded = false;         // a document was committed: the web view works
  bool webview_failed = false;
  bool closed = false;  // the close path ran (window closed or stop asked for)
  // Zero means there is no watch to remove: none was asked for, or on_stop has already run.
  guint stop_source = 0;
  std::string error;
};

gboolean open_devtools(gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The idle call can still be pending when run_window drains the last events, and by then view is
  // null.
  if (w->view) webkit_web_inspector_show(webkit_web_view_get_inspector(w->view));
  return G_SOURCE_REMOVE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A page may post any JavaScript value; numbers, objects and the like are dropped here.
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  const bool devtools = w->hooks->wants_devtools(text ? text : "");
  // The string is a copy owned by this function, so it is freed once the hook has answered.
  g_free(text);
  // Opened from the loop, not from inside the message callback.
  if (devtools) g_idle_add(open_devtools, w);
}

// Shared by on_decide_policy and on_create, so both kinds of new-window request end in the same
// hook. A request without a URI opens nothing.
void open_outside(Window* w, WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri) w->hooks->open_new_window(uri);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // FALSE leaves ordinary navigations and responses to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  open_outside(static_cast<Window*>(data), webkit_navigation_policy_decision_get_navigation_action(nav));
  // The hook already has the address. Without the ignore and the TRUE below, the default handling
  // would carry on to the create signal, and on_create would open the same link again.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  open_outside(static_cast<Window*>(data), action);
  return nullptr;  // the web view itself never opens a second window
}

void on_title(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // The title is null until a document supplies one; the hook then gets an empty string and still
  // decides what the window shows.
  const gchar* t = webkit_web_view_get_title(w->view);
  const std::string title = w->hooks->title_for(t ? t : "");
  gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Commit, not finish, is the mark: from here on a lost web process no longer counts as a failure
  // to start.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(data)->loaded = true;
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                   gpointer data) {
  auto* w = static_cast<Window*>(data);
  // A web process that dies before showing anything means the web view cannot run here.
  if (!w->loaded && !w->webview_failed) {
    w->webview_failed = true;
    w->error = reason == WEBKIT_WEB_PROCESS_CRASHED ? "the web process could not be started"
                                                    : "the web process was terminated";
    // Ends the loop without calling the closing hook; run_window then returns webview_failed with
    // the text stored above.
    gtk_main_quit();
  }
  return FALSE;
}

// The mark sits on the download object itself, so several downloads can run at once without mixing
// up their results.
constexpr const char* kFailedKey = "korvel-failed";

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* w = static_cast<Window*>(data);
  const auto target = w->hooks->download_target(suggested ? suggested : "");
  if (!target) return FALSE;  // the web view's own choice stands
  webkit_download_set_destination(download, target->c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) {
  // WebKit emits "failed" before "finished", so the mark is in place when on_download_finished
  // looks for it.
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer data) {
  // "finished" also follows a failure or a cancel; only a complete file is shown.
  if (g_object_get_data(G_OBJECT(download), kFailedKey)) return;
  const gchar* dest = webkit_download_get_destination(download);
  if (!dest || !*dest) return;
  std::string path = dest;
  if (g_str_has_prefix(dest, "file://")) {
    gchar* local = g_filename_from_uri(dest, nullptr, nullptr);
    if (!local) return;
    path = local;
    g_free(local);
  }
  static_cast<Window*>(data)->hooks->download_finished(path);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), data);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), data);
}

void close_window(Window* w) {
  // A close click and a stop request can both arrive before the loop ends; the flag makes the
  // closing hook and the quit happen once.
  if (w->closed) return;
  w->closed = true;
  w->hooks->closing();
  gtk_main_quit();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  close_window(static_cast<Window*>(data));
  return TRUE;  // destroyed by run_window once the loop has ended
}

gboolean on_stop(gint, GIOCondition, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Returning G_SOURCE_REMOVE destroys this source, so its id is cleared first; otherwise
  // run_window would try to remove an id that no longer exists.
  w->stop_source = 0;
  close_window(w);
  return G_SOURCE_REMOVE;
}

gboolean on_activation(gint fd, GIOCondition, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // take_activations empties the queue, which quiets the descriptor until the next connection.
  // Several waiting connections therefore raise the window once.
  if (posix::take_activations(fd) && w->window) {
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_window_present(GTK_WINDOW(w->window));
  }
  return G_SOURCE_CONTINUE;
}

// An empty data_dir gives a context that keeps nothing on disk. The caller owns the returned
// reference.
WebKitWebContext* make_context(const std::filesystem::path& data_dir) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (data_dir.empty()) {
    manager = webkit_website_data_manager_new_ephemeral();
  } else {
    const auto cache = data_dir / "cache";
    manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    // WebKit keeps cookies in memory unless a storage file is set, even when the data manager has
    // base directories.
    const auto cookies = data_dir / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  return context;
}

}  // namespace

WindowResult run_window(const WindowPlan& plan, const WindowHooks& hooks, int activation_fd,
                        int stop_fd) {
  // Unlike gtk_init, this returns on failure instead of ending the process, so the caller can
  // react.
  if (!gtk_init_check(nullptr, nullptr)) {
    return {WindowEnd::window_failed, "cannot open the display"};
  }

  Window w;
  w.hooks = &hooks;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w.window) return {WindowEnd::window_failed, "GTK could not create a window"};
  gtk_window_set_title(GTK_WINDOW(w.window), plan.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), kWindowWidth, kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  // The mask limits the hints to the minimum size; the zeroed fields are ignored.
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);

  WebKitWebContext* context = make_context(plan.data_dir);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &w);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      plan.document_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive without a listener.
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");

  // Both properties can be set only at construction, so the context and the content manager have
  // to be ready first.
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (!view_widget) {
    gtk_widget_destroy(w.window);
    g_object_unref(context);
    return {WindowEnd::webview_failed, "the web view could not be created"};
  }
  w.view = WEBKIT_WEB_VIEW(view_widget);
  // The inspector that open_devtools shows is available only with this setting on.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(w.view), TRUE);
  g_signal_connect(w.view, "notify::title", G_CALLBACK(on_title), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);

  // The window now holds the view, so destroying the window also releases the view.
  gtk_container_add(GTK_CONTAINER(w.window), view_widget);
  gtk_widget_show_all(w.window);

  guint activation_source = 0;
  if (activation_fd >= 0) {
    activation_source = g_unix_fd_add(activation_fd, G_IO_IN, on_activation, &w);
  }

  if (stop_fd >= 0) w.stop_source = g_unix_fd_add(stop_fd, G_IO_IN, on_stop, &w);

  if (plan.url) {
    webkit_web_view_load_uri(w.view, plan.url->c_str());
  } else {
    webkit_web_view_load_html(w.view, plan.html.c_str(), nullptr);
  }

  gtk_main();

  // Sources go before the window, so neither can fire on a destroyed widget while the remaining
  // events are drained.
  if (activation_source) g_source_remove(activation_source);
  if (w.stop_source) g_source_remove(w.stop_source);
  gtk_widget_destroy(w.window);
  // Idle callbacks may still run in the drain below; the null view tells open_devtools to do
  // nothing.
  w.window = nullptr;
  w.view = nullptr;
  // Let the window disappear from the screen before anything else (a browser) opens.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(context);
  if (w.webview_failed) return {WindowEnd::webview_failed, w.error};
  return {WindowEnd::closed, {}};
}

}  // namespace korvel::desktop::gtk
