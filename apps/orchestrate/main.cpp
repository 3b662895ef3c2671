/*
 * Passes the arguments and console streams to orchestrate_main, whose result is the exit status.
 */
#include <iostream>

#include "pipeline/orchestrator/orchestrate.h"

int main(int argc, char** argv) { return pipeline::orchestrator::orchestrate_main(argc, argv, std::cout, std::cerr); }
