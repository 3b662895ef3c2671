/*
 * Forwards the arguments and output streams to agent_evaluator_main, whose result becomes the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/agent_evaluator.h"

int main(int argc, char** argv) {
    return pipeline::orchestrator::agent_evaluator_main(argc, argv, std::cout, std::cerr);
}
