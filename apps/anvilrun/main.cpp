#include <iostream>

#include "apps/anvilrun/cli.h"

int main(int argc, char** argv) { return apps::anvilrun::run_cli(argc, argv, std::cin, std::cout, std::cerr); }
