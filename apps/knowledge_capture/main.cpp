/*
 * Passes the arguments and console streams to knowledge_capture_main, whose result is the exit
 * status.
 */
#include <iostream>

#include "pipeline/orchestrator/toolkit_cli.h"

int main(int argc, char** argv) { return pipeline::orchestrator::knowledge_capture_main(argc, argv, std::cout, std::cerr); }
