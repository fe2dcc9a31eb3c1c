/*
 * Returns spdlog's default logger, the same one for every target.
 */
#include "http/log.hpp"

namespace korvel::http {

std::shared_ptr<spdlog::logger> framework_logger(std::string_view target) {
    (void)target;
    return spdlog::default_logger();
}

}  // namespace korvel::http
