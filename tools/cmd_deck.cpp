#include <cstdio>

#include "cli.h"

namespace tavo::cli {

int cmd_deck(const std::vector<std::string>&) {
  std::fprintf(stderr, "tavo-study-cli deck: not available in this build\n");
  return 2;
}

}  // namespace tavo::cli
