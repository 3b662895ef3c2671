/*
 * Passes the arguments and console streams to resource_monitor_main, whose result is the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/resource_monitor.h"

int main(int argc, char** argv) {
    return pipeline::orchestrator::resource_monitor_main(argc, argv, std::cout, std::cerr);
}
