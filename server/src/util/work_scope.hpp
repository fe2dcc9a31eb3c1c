#pragma once
// One piece of a request's work, run in one go on this thread (a route's handler, or the work it
// hands on to a pool): the database lets a request wait for a long log once for the whole
// piece, however often and however late it takes the connection lock.

#include <cstdint>

namespace korvel::util {

class WorkScope {
public:
    WorkScope();
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

private:
    std::uint64_t outer_;
};

// The piece of work under way on this thread; 0 outside any (background threads).
std::uint64_t current_work();

}  // namespace korvel::util
