/*
 * Lifts the soft open-file limit as far as the hard one allows and reports the result, with
 * "unlimited" given as UINT64_MAX.
 */
#include "platform/limits.hpp"

#include <sys/resource.h>

namespace korvel::platform {

std::uint64_t raise_open_file_limit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    if (rl.rlim_cur != rl.rlim_max) {
        // Changing a copy leaves rl holding the limit still in force if setrlimit fails.
        rlimit raised = rl;
        raised.rlim_cur = rl.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
    }
    return rl.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(rl.rlim_cur);
}

}  // namespace korvel::platform
