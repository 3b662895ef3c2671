/*
 * Passes the arguments and console streams to dependency_map_main, whose result is the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/toolkit_cli.h"

int main(int argc, char** argv) { return pipeline::orchestrator::dependency_map_main(argc, argv, std::cout, std::cerr); }
