#include <iostream>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "server/server_cli.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Request bodies (up to the 4 MiB cap) are mapped on their own and given back when freed;
  // glibc would otherwise raise its threshold after the first free and keep such blocks in
  // per-thread arenas, one set for each of the many workers.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_ARENA_MAX, 4);
#endif
  return tavo::server::run_command(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
