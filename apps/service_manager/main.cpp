/*
 * Passes the arguments and console streams to service_manager_main, whose result is the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/service_manager.h"

int main(int argc, char** argv) {
    return pipeline::orchestrator::service_manager_main(argc, argv, std::cout, std::cerr);
}
