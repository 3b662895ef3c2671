#include <sys/prctl.h>

#include <iostream>

#include "apps/anvilrun/cli.h"

int main(int argc, char** argv) {
    // The runner runs model-written code; where no sandbox can start, that code runs as this user, and a
    // non-dumpable process keeps its environment (the API keys) out of the code's reach through /proc.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    apps::anvilrun::block_stop_signals();
    return apps::anvilrun::run_cli(argc, argv, std::cin, std::cout, std::cerr);
}
