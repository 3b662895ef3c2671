/*
 * Passes the arguments and console streams to task_tracker_main, whose result is the exit status.
 */
#include <iostream>

#include "pipeline/orchestrator/toolkit_cli.h"

int main(int argc, char** argv) { return pipeline::orchestrator::task_tracker_main(argc, argv, std::cout, std::cerr); }
