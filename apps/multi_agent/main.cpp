/*
 * Passes the arguments and console streams to multi_agent_main, whose result is the exit status.
 */
#include <iostream>

#include "pipeline/orchestrator/multi_agent.h"

int main(int argc, char** argv) {
    return pipeline::orchestrator::multi_agent_main(argc, argv, std::cout, std::cerr);
}
