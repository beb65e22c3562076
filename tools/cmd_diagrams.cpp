#include <cstdio>

#include "cli.h"

namespace tavo::cli {

int cmd_diagrams(const std::vector<std::string>&) {
  std::fprintf(stderr, "tavo-study-cli diagrams: not available in this build\n");
  return 2;
}

}  // namespace tavo::cli
