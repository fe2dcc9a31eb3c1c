#pragma once
// The HTTP layer's own log lines: application-layer lines (failed handlers, refused bodies)
// under kAppLogTarget, listener lines under kServerLogTarget, connection lines under
// kConnLogTarget. The default log filter shows the first from warning level only.

#include <spdlog/spdlog.h>

#include <memory>
#include <string_view>

#include "util/log.hpp"

namespace korvel::http {

inline constexpr std::string_view kAppLogTarget = util::kLogHttpApp;
inline constexpr std::string_view kServerLogTarget = util::kLogHttpServer;
inline constexpr std::string_view kConnLogTarget = util::kLogHttpConn;

// The logger for one of the targets above.
inline std::shared_ptr<spdlog::logger> framework_logger(std::string_view target) {
    return util::logger(target);
}

}  // namespace korvel::http
