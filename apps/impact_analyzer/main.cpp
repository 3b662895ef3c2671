/*
 * Passes the arguments and console streams to impact_analyzer_main, whose result is the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/toolkit_cli.h"

int main(int argc, char** argv) { return pipeline::orchestrator::impact_analyzer_main(argc, argv, std::cout, std::cerr); }
