#include <iostream>
#include <string>
#include <vector>

#include "server/server_cli.h"

int main(int argc, char** argv) {
  return tavo::server::run_command(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
