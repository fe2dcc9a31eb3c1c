// korvel-pos: the venue's local point-of-sale server.
#include "app/startup.hpp"

int main() { return korvel::app::run_main(); }
