// korvel-pos: the venue's local point-of-sale server.
#include "app/startup.hpp"
#include "platform/memory.hpp"

int main() {
    korvel::platform::bound_heap();
    return korvel::app::run_main();
}
