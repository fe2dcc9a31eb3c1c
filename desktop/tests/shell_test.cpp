// The shell's start-up, window plan and handlers against a fake platform with a fake clock.
#include "pages.hpp"
#include "shell.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace korvel::desktop {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

using Env = std::vector<std::pair<std::string, std::string>>;

// Drives the whole shell in memory: a test sets the fake's inputs, calls run(), then checks what
// the fake recorded. platform() wraps both in callbacks that hold a pointer to the fake, so it
// must stay in place and alive while the Platform is used. Time stands still except when the shell
// sleeps, which makes long waits instant and elapsed times exact. The window is a replaceable
// function that receives the shell's hooks, so tests act as the user by calling them.
struct FakePlatform {
  InstanceState instance = InstanceState::first;
  std::chrono::steady_clock::time_point clock{};
  // Members are initialised in declaration order, so clock has to stay above start for this copy
  // to be valid.
  std::chrono::steady_clock::time_point start = clock;
  // Whether the server answers a probe made at `elapsed` since the shell started.
  std::function<bool(std::chrono::steady_clock::duration elapsed)> answers = [](auto) {
    return false;
  };
  std::optional<fs::path> self = fs::path("/opt/korvel/korvel-desktop");
  // The only paths exists() confirms. By default the server lies beside the shell and no browser
  // is installed, so tests add browser paths when they need them.
  std::set<fs::path> files = {"/opt/korvel/korvel-pos"};
  bool start_fails = false;
  std::map<std::string, std::string> env = {{"HOME", "/home/staff"}};
  std::optional<fs::path> downloads = fs::path("/home/staff/Downloads");
  std::set<std::string> broken_programs;
  // What the window does once shown; closes it by default.
  std::function<WindowResult(const WindowPlan&, const WindowHooks&)> window =
      [](const WindowPlan&, const WindowHooks& h) {
        // The shell stops a server it started from this hook. A replacement window that leaves the
        // call out, as the failing ones do, sees no stop from closing.
        h.closing();
        return WindowResult{};
      };

  // A stop signal arrives this long after the start (never when unset).
  std::optional<std::chrono::steady_clock::duration> stop_at;
  // The wait for a started server in the browser fallback ends by a stop signal.
  bool stop_after_wait = false;

  bool activated = false;
  std::vector<std::tuple<std::string, std::uint16_t, std::chrono::milliseconds>> probes;
  std::vector<std::pair<fs::path, Env>> started;
  std::vector<std::vector<std::string>> launched;
  std::vector<long> stopped, waited;
  std::vector<fs::path> private_dirs, dirs, shown;
  std::vector<std::string> errors;
  std::optional<WindowPlan> plan;

  Platform platform() {
    Platform p;
    p.acquire_instance = [this] { return instance; };
    p.activate_running_shell = [this] { activated = true; };
    p.tcp_connect = [this](std::string_view host, std::uint16_t port, std::chrono::milliseconds t) {
      // The timeout is recorded but not spent: a probe costs no fake time, so elapsed() counts
      // only sleeps.
      probes.emplace_back(std::string(host), port, t);
      return answers(clock - start);
    };
    p.own_executable = [this] { return self; };
    p.exists = [this](const fs::path& f) { return files.count(f) > 0; };
    p.start_process = [this](const fs::path& prog, const Env& e) -> std::optional<Child> {
      // A failed start is not recorded, so an empty started list covers both never tried and tried
      // without success.
      if (start_fails) return std::nullopt;
      started.emplace_back(prog, e);
      // A fixed made-up id; finding 4242 in stopped or waited proves the shell passed on the child
      // it got here.
      return Child{4242};
    };
    p.launch_detached = [this](const std::vector<std::string>& argv) {
      // Refused launches are left out of launched, so that list shows only the program that
      // finally took the URL.
      if (broken_programs.count(argv.at(0))) return false;
      launched.push_back(argv);
      return true;
    };
    p.stop_process = [this](Child c) { stopped.push_back(c.id); };
    p.wait_process = [this](Child c) {
      waited.push_back(c.id);
      // True means the server ended by itself, false that a stop signal cut the wait short and the
      // server still runs.
      return !stop_after_wait;
    };
    // Measured from the start: unset never fires, and 0ms is already true at the first check.
    p.stop_requested = [this] { return stop_at && clock - start >= *stop_at; };
    p.now = [this] { return clock; };
    // The only place where time advances. A shell loop that waits for time to pass without
    // sleeping through the platform would never end here.
    p.sleep = [this](std::chrono::milliseconds d) { clock += d; };
    p.getenv = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    p.make_private_dir = [this](const fs::path& d) { private_dirs.push_back(d); };
    p.make_dir = [this](const fs::path& d) { dirs.push_back(d); };
    p.downloads_dir = [this] { return downloads; };
    p.show_in_file_manager = [this](const fs::path& f) { shown.push_back(f); };
    p.print_error = [this](std::string_view line) { errors.emplace_back(line); };
    p.run_window = [this](const WindowPlan& pl, const WindowHooks& h) {
      // Stored before the window function runs, so the plan can be checked even when the window
      // fails. An empty plan after run() means no window was attempted.
      plan = pl;
      return window(pl, h);
    };
    return p;
  }

  int run() { return run_shell(platform()); }
  std::chrono::steady_clock::duration elapsed() const { return clock - start; }
};

TEST(Startup, SecondInstanceRaisesTheRunningShellAndTouchesNothingElse) {
  FakePlatform f;
  f.instance = InstanceState::second;
  EXPECT_EQ(f.run(), 0);
  EXPECT_TRUE(f.activated);
  EXPECT_TRUE(f.probes.empty());
  EXPECT_TRUE(f.started.empty());
  EXPECT_FALSE(f.plan.has_value());
}

TEST(Startup, RunningServerIsShownAtOnceAndSurvivesTheClose) {
  // Failing to get a lock must not keep the shell from working, so unguarded is expected to behave
  // just like first.
  for (auto state : {InstanceState::first, InstanceState::unguarded}) {
    FakePlatform f;
    f.instance = state;
    f.answers = [](auto) { return true; };
    EXPECT_EQ(f.run(), 0);
    ASSERT_EQ(f.probes.size(), 1u);
    EXPECT_EQ(f.probes[0], std::make_tuple(std::string("127.0.0.1"), std::uint16_t{47820}, 250ms));
    EXPECT_TRUE(f.started.empty());
    // Zero elapsed time shows that the first probe decides alone, with no sleep before the window.
    EXPECT_EQ(f.elapsed(), 0ms);
    ASSERT_TRUE(f.plan.has_value());
    EXPECT_EQ(f.plan->url, "http://127.0.0.1:47820/");
    EXPECT_EQ(f.plan->title, "Korvel v0.3.0");
    EXPECT_TRUE(f.stopped.empty()) << "a server the shell did not start must keep running";
    EXPECT_FALSE(f.activated);
  }
}

TEST(Startup, StartsServerFromItsOwnFolderAndWaitsUntilItAnswers) {
  FakePlatform f;
  // An inherited version that differs from the shell's own; the started server must be handed
  // 0.3.0, not this value.
  f.env["KORVEL_CLIENT_VERSION"] = "9.9.9";
  f.answers = [](auto elapsed) { return elapsed >= 1000ms; };
  EXPECT_EQ(f.run(), 0);
  ASSERT_EQ(f.started.size(), 1u);
  EXPECT_EQ(f.started[0].first, fs::path("/opt/korvel/korvel-pos"));
  EXPECT_THAT(f.started[0].second, ElementsAre(std::make_pair(std::string("KORVEL_CLIENT_VERSION"),
                                                              std::string("0.3.0"))));
  // First probe before the start, then one right after it and one every 150 ms.
  EXPECT_EQ(f.elapsed(), 1050ms);
  // One probe at 0 ms before the start, then eight at 0, 150, 300, 450, 600, 750, 900 and 1050 ms.
  // The server answers from 1000 ms on, so the probe at 1050 is the first to succeed.
  EXPECT_EQ(f.probes.size(), 1u + 8u);
  ASSERT_TRUE(f.plan.has_value());
  EXPECT_EQ(f.plan->url, "http://127.0.0.1:47820/");
  EXPECT_THAT(f.stopped, ElementsAre(4242));
}

TEST(Startup, ServerThatNeverAnswersGetsTheErrorPageAfterTwentySeconds) {
  FakePlatform f;
  EXPECT_EQ(f.run(), 0);
  // The wait may overshoot its limit by less than one polling step. In steps of 150 ms, the first
  // time at or past 20000 is 20100.
  EXPECT_GE(f.elapsed(), 20000ms);
  EXPECT_LT(f.elapsed(), 20000ms + 150ms);
  ASSERT_TRUE(f.plan.has_value());
  // A plan without a URL carries its page in html instead.
  EXPECT_FALSE(f.plan->url.has_value());
  EXPECT_EQ(f.plan->html, error_page_html());
  // Closing the error page still stops the server that is slow to come up.
  EXPECT_THAT(f.stopped, ElementsAre(4242));
}

TEST(Startup, WithoutAServerToStartItStillWaitsAndStopsNothing) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> arrange;
  };
  // One case for each step that can fail on the way to a running server: finding the own path,
  // taking its folder, finding the server there and starting it. A bare file name has an empty
  // parent path, so it names no folder.
  const std::vector<Case> cases = {
      {"own path unknown", [](FakePlatform& f) { f.self.reset(); }},
      {"own path without folder", [](FakePlatform& f) { f.self = fs::path("korvel-desktop"); }},
      {"server executable missing", [](FakePlatform& f) { f.files.clear(); }},
      {"start fails", [](FakePlatform& f) { f.start_fails = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform f;
    c.arrange(f);
    EXPECT_EQ(f.run(), 0);
    EXPECT_TRUE(f.started.empty());
    // Having nothing to start doesn't shorten the wait, since a server may still come up by other
    // means.
    EXPECT_GE(f.elapsed(), 20000ms);
    ASSERT_TRUE(f.plan.has_value());
    EXPECT_FALSE(f.plan->url.has_value());
    EXPECT_TRUE(f.stopped.empty());
  }
}

TEST(Startup, ServerComingUpOnItsOwnDuringTheWaitIsUsed) {
  FakePlatform f;
  // With no executable to start, the server that answers from 3000 ms on can't be the shell's own,
  // so closing must leave it alone.
  f.files.clear();
  f.answers = [](auto elapsed) { return elapsed >= 3000ms; };
  EXPECT_EQ(f.run(), 0);
  EXPECT_EQ(f.plan->url, "http://127.0.0.1:47820/");
  EXPECT_TRUE(f.stopped.empty());
}

TEST(Window, FailedWindowReportsWithoutStoppingTheServerItself) {
  FakePlatform f;
  // False at 0 ms, so the first probe fails and the shell starts a server; true after the first
  // sleep, so the wait ends at once. An answer that was true from the outset would skip the start.
  f.answers = [](auto elapsed) { return elapsed > 0ms; };
  f.window = [](const WindowPlan&, const WindowHooks&) {
    return WindowResult{WindowEnd::window_failed, "no display"};
  };
  // A window that can't be created gives exit code 1, unlike a failed web view, which falls back
  // to a browser and gives 0.
  EXPECT_EQ(f.run(), 1);
  EXPECT_THAT(f.errors, ElementsAre("Failed to create Korvel window: no display"));
  EXPECT_TRUE(f.stopped.empty());
  EXPECT_TRUE(f.waited.empty());
}

TEST(Window, FailedWebViewFallsBackToABrowserAndWaitsForTheStartedServer) {
  FakePlatform f;
  f.files.insert("/usr/bin/google-chrome");
  f.answers = [](auto elapsed) { return elapsed > 0ms; };
  f.window = [](const WindowPlan&, const WindowHooks&) {
    return WindowResult{WindowEnd::webview_failed, "web process missing"};
  };
  EXPECT_EQ(f.run(), 0);
  EXPECT_THAT(f.errors, ElementsAre("Korvel Desktop WebView2 error: web process missing; falling "
                                    "back to browser"));
  EXPECT_THAT(f.launched, ElementsAre(ElementsAre("/usr/bin/google-chrome",
                                                  "--app=http://127.0.0.1:47820/")));
  // The browser still needs the server, so the shell waits for it to end instead of stopping it.
  EXPECT_THAT(f.waited, ElementsAre(4242));
  EXPECT_TRUE(f.stopped.empty());

  FakePlatform none;  // a server it did not start: nothing to wait for
  none.answers = [](auto) { return true; };
  // The same failing window, but no browser path exists in this fake, so the plain URL goes to
  // xdg-open without the --app= form.
  none.window = f.window;
  EXPECT_EQ(none.run(), 0);
  EXPECT_THAT(none.launched, ElementsAre(ElementsAre("xdg-open", "http://127.0.0.1:47820/")));
  EXPECT_TRUE(none.waited.empty());
}

TEST(Window, DataFolderIsPrivateAndNeverTheTemporaryFolder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> expected;
  };
  // The order of preference is LOCALAPPDATA, XDG_DATA_HOME, then .local/share under HOME. An empty
  // variable counts as unset, so the second case moves on to /x. TMPDIR alone gives no folder.
  const std::vector<Case> cases = {
      {{{"LOCALAPPDATA", "/srv/local"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       fs::path("/srv/local/Korvel/WebView2")},
      {{{"LOCALAPPDATA", ""}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}},
       fs::path("/x/Korvel/WebView2")},
      {{{"HOME", "/h"}, {"TMPDIR", "/tmp"}}, fs::path("/h/.local/share/Korvel/WebView2")},
      {{{"TMPDIR", "/tmp"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakePlatform f;
    f.env = c.env;
    f.answers = [](auto) { return true; };
    EXPECT_EQ(user_data_folder(f.platform()), c.expected);
    f.run();
    if (c.expected) {
      // Exactly one folder is made private, the same one the window plan names; without a folder
      // nothing is created.
      EXPECT_THAT(f.private_dirs, ElementsAre(*c.expected));
      EXPECT_EQ(f.plan->data_dir, *c.expected);
    } else {
      EXPECT_TRUE(f.private_dirs.empty());
      EXPECT_TRUE(f.plan->data_dir.empty()) << "no folder: the web view keeps nothing on disk";
    }
  }
}

TEST(Title, FollowsThePageTitleTrimmedOfUnicodeSpace) {
  // Space is cut only at the ends, so the no-break space inside the Kasa title stays. A title with
  // nothing left gives the plain form without brackets. Bytes that aren't valid UTF-8 must pass
  // through unchanged rather than break the trimming.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Korvel v0.3.0"},
      {" \t\r\n", "Korvel v0.3.0"},
      {"\u00A0\u3000\u2028", "Korvel v0.3.0"},
      {"T", "Korvel [T] v0.3.0"},
      {"  Masalar  ", "Korvel [Masalar] v0.3.0"},
      {"\u2003Kasa \u00A0Raporu\u205F", "Korvel [Kasa \u00A0Raporu] v0.3.0"},
      {"Korvel — Bağlantı Hatası", "Korvel [Korvel — Bağlantı Hatası] v0.3.0"},
      {"\xFF bad \xC3", "Korvel [\xFF bad \xC3] v0.3.0"},
      {"\u200B", "Korvel [\u200B] v0.3.0"},  // zero width space is not white space
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(window_title(page), expected) << page;
}

TEST(Window, ErrorPageTitleGivesTheConnectionErrorWindowTitle) {
  const std::string html(error_page_html());
  // The 7 is the length of the opening tag, so open points at the first character of the title
  // text.
  const auto open = html.find("<title>") + 7;
  const auto title = html.substr(open, html.find("</title>") - open);
  EXPECT_EQ(window_title(title), "Korvel [Korvel — Bağlantı Hatası] v0.3.0");
  EXPECT_THAT(html, HasSubstr("Yeniden Dene"));
  EXPECT_THAT(html, HasSubstr("href=\"http://127.0.0.1:47820/\">Yeniden Dene<"));
}

// Runs the shell with a window that hands its hooks to `use` before closing.
void with_hooks(FakePlatform& f, const std::function<void(const WindowHooks&)>& use) {
  // A server that always answers means none is started, so the calls f records come from the hooks
  // under test and not from a server's start or stop.
  f.answers = [](auto) { return true; };
  // use is captured by value because f keeps this window after the helper returns, when the
  // caller's temporary function is gone.
  f.window = [use](const WindowPlan&, const WindowHooks& h) {
    use(h);
    h.closing();
    return WindowResult{};
  };
  // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
  ASSERT_EQ(f.run(), 0);
}

TEST(Window, OnlyTheExactDevtoolsMessageOpensTheDeveloperTools) {
  FakePlatform f;
  with_hooks(f, [](const WindowHooks& h) {
    EXPECT_TRUE(h.wants_devtools("devtools"));
    // The comparison is by exact bytes: another case, surrounding space, a trailing newline or a
    // shortened word all count as a different message.
    for (const char* other : {"Devtools", "DEVTOOLS", " devtools", "devtools ", "devtools\n", "",
                              "devtool"}) {
      EXPECT_FALSE(h.wants_devtools(other)) << '"' << other << '"';
    }
  });
}

TEST(Window, NewWindowsOpenInAnAppBrowserOrTheDefaultOneAndOnlyForWebUrls) {
  FakePlatform f;
  f.files.insert("/usr/bin/chromium");
  f.files.insert("/opt/google/chrome/chrome");
  // This browser exists but won't launch, so the shell has to go on to the next installed one
  // instead of giving up or trusting exists() alone.
  f.broken_programs.insert("/usr/bin/chromium");
  with_hooks(f, [](const WindowHooks& h) {
    h.open_new_window("https://example.test/menu?x=1&y=2");
    // Each of these must launch nothing: other schemes, plain paths, option-like text, and http
    // with no host after it.
    for (const char* unsafe : {"file:///etc/passwd", "javascript:alert(1)", "about:blank",
                               "-–help", "http:", "http://", "smb://host/share", "data:text/html,x",
                               "/usr/bin/xterm", ""}) {
      h.open_new_window(unsafe);
    }
    // The scheme is matched without regard to case, and the URL is passed on with its original
    // spelling.
    h.open_new_window("HTTP://127.0.0.1:47820/receipt/5");
  });
  // The match is exact, so these two launches also prove that none of the refused strings started
  // a program.
  EXPECT_THAT(f.launched,
              ElementsAre(ElementsAre("/opt/google/chrome/chrome", "--app=https://example.test/menu?x=1&y=2"),
                          ElementsAre("/opt/google/chrome/chrome",
                                      "--app=HTTP://127.0.0.1:47820/receipt/5")));

  FakePlatform bare;  // no app browser installed
  // Spaces and the semicolon stay inside one argument: the URL is handed over as a list element,
  // not joined into a command line.
  with_hooks(bare, [](const WindowHooks& h) { h.open_new_window("http://a.test/ x;rm -rf ~"); });
  EXPECT_THAT(bare.launched, ElementsAre(ElementsAre("xdg-open", "http://a.test/ x;rm -rf ~")));
}

TEST(Window, DownloadsGoToTheDownloadsFolderUnderTheirOwnNameOnly) {
  FakePlatform f;
  // Taken names that force a numbered one. Since both korvel-veriler.zip and its (1) variant
  // exist, the next free name is (2), with the number placed before the extension.
  f.files.insert("/home/staff/Downloads/korvel-veriler.zip");
  f.files.insert("/home/staff/Downloads/korvel-veriler (1).zip");
  f.files.insert("/home/staff/Downloads/README");
  f.files.insert("/home/staff/Downloads/.env");
  with_hooks(f, [](const WindowHooks& h) {
    // Only the last path component counts, so ../../.bashrc becomes .bashrc inside the downloads
    // folder. Empty, .. and folder/ leave no usable file name and give nothing. The leading dot of
    // .env doesn't begin an extension, so its number goes at the end.
    const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
        {"satis.csv", fs::path("/home/staff/Downloads/satis.csv")},
        {"../../.bashrc", fs::path("/home/staff/Downloads/.bashrc")},
        {"/etc/cron.d/job", fs::path("/home/staff/Downloads/job")},
        {"korvel-veriler.zip", fs::path("/home/staff/Downloads/korvel-veriler (2).zip")},
        {"README", fs::path("/home/staff/Downloads/README (1)")},
        {".env", fs::path("/home/staff/Downloads/.env (1)")},
        {"", std::nullopt},
        {"..", std::nullopt},
        {"folder/", std::nullopt},
    };
    for (const auto& [suggested, expected] : cases) {
      EXPECT_EQ(h.download_target(suggested), expected) << suggested;
    }
    h.download_finished("/home/staff/Downloads/satis.csv");
  });
  // Only the first entry is checked, since the hook runs once per case and may ask for the folder
  // repeatedly.
  EXPECT_EQ(f.dirs.front(), fs::path("/home/staff/Downloads"));
  EXPECT_THAT(f.shown, ElementsAre(fs::path("/home/staff/Downloads/satis.csv")));

  FakePlatform nowhere;
  // Without a downloads folder even an ordinary name gets no target, rather than a fallback place.
  nowhere.downloads.reset();
  with_hooks(nowhere, [](const WindowHooks& h) {
    EXPECT_EQ(h.download_target("satis.csv"), std::nullopt);
  });
}

TEST(Window, ClosingStopsTheStartedServerOnlyOnce) {
  FakePlatform f;
  f.answers = [](auto elapsed) { return elapsed > 0ms; };
  f.window = [](const WindowPlan&, const WindowHooks& h) {
    h.closing();
    // A window may report its closing more than once; the second call, and the end of run() after
    // it, must not stop the same child again.
    h.closing();
    return WindowResult{};
  };
  EXPECT_EQ(f.run(), 0);
  EXPECT_THAT(f.stopped, ElementsAre(4242));
}


// A terminating signal (the session ends, a service manager stops the shell) closes the shell
// the way closing its window does, in every phase: only a server it started is stopped.
TEST(Stop, SignalEndsTheShellAndStopsOnlyTheServerItStarted) {
  FakePlatform waiting;  // during the wait for the started server: no window is shown
  // No answer ever comes, so only the signal can end this wait. It is noticed at the first check
  // at or after 1 second, far short of the 20 second limit.
  waiting.stop_at = 1s;
  EXPECT_EQ(waiting.run(), 0);
  EXPECT_LT(waiting.elapsed(), 2s);
  EXPECT_FALSE(waiting.plan.has_value());
  // No window ran, so no closing hook was called; the shell has to stop its server on this path by
  // itself.
  EXPECT_THAT(waiting.stopped, ElementsAre(4242));

  FakePlatform fallback;  // in the browser fallback, waiting for the started server
  fallback.answers = [](auto elapsed) { return elapsed > 0ms; };
  // Makes wait_process return false. The earlier fallback test gets true and expects no stop; here
  // the server still runs when the wait ends, so it must be stopped.
  fallback.stop_after_wait = true;
  fallback.window = [](const WindowPlan&, const WindowHooks&) {
    return WindowResult{WindowEnd::webview_failed, "web process missing"};
  };
  EXPECT_EQ(fallback.run(), 0);
  EXPECT_THAT(fallback.stopped, ElementsAre(4242));

  FakePlatform found;  // a server that already answered is left running
  found.answers = [](auto) { return true; };
  // The stop is pending from the very first check, yet the server found by the first probe isn't
  // the shell's and stays up.
  found.stop_at = 0ms;
  EXPECT_EQ(found.run(), 0);
  EXPECT_TRUE(found.started.empty());
  EXPECT_TRUE(found.stopped.empty());
}

}  // namespace
}  // namespace korvel::desktop
