#pragma once
// The HTTP layer's own log lines. Application-layer lines (failed handlers, refused bodies)
// use kAppLogTarget; listener and connection lines use kNetLogTarget. The default log filter
// shows the first from warning level and hides the second.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

namespace korvel::http {

inline constexpr std::string_view kAppLogTarget = "korvel_web";
inline constexpr std::string_view kNetLogTarget = "korvel_net";

// The logger for one of the targets above.
std::shared_ptr<spdlog::logger> framework_logger(std::string_view target);

}  // namespace korvel::http
