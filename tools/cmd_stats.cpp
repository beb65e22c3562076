#include <cstdio>

#include "cli.h"

namespace tavo::cli {

int cmd_stats(const std::vector<std::string>&) {
  std::fprintf(stderr, "tavo-study-cli stats: not available in this build\n");
  return 2;
}

}  // namespace tavo::cli
