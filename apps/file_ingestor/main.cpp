/*
 * Passes the arguments and console streams to run_cli, whose result is the exit status.
 */
#include <iostream>

#include "apps/file_ingestor/cli.h"

int main(int argc, char** argv) { return apps::file_ingestor::run_cli(argc, argv, std::cout, std::cerr); }
