#include "util/work_scope.hpp"

namespace korvel::util {

namespace {
// Numbers go up on each thread, so a piece never shares its number with an earlier one there.
thread_local std::uint64_t last_number = 0;
thread_local std::uint64_t current = 0;
}  // namespace

WorkScope::WorkScope() : outer_(current) { current = ++last_number; }

WorkScope::~WorkScope() { current = outer_; }

std::uint64_t current_work() { return current; }

}  // namespace korvel::util
