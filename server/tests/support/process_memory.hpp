#pragma once
// The memory this test process has used, for tests that a hostile peer cannot exhaust it.

#include <fstream>
#include <string>

namespace korvel::testsupport {

// Peak resident memory of this process so far (VmHWM), in MiB; -1 when it cannot be read.
inline long peak_rss_mib() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    return -1;
}

}  // namespace korvel::testsupport
