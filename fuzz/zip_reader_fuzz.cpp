// Any bytes as an archive: opening, listing and reading every member either works or throws
// ZipError, and no member comes out larger than the cap it was read with.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/zip_reader.h"

namespace {

constexpr std::uint64_t kCap = 1 << 20;

const std::string& scratch_file() {
  static const std::string path = "/tmp/zip_reader_fuzz-" + std::to_string(getpid()) + ".zip";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  try {
    const tavo::ZipReader zip(scratch_file());
    for (const tavo::ZipEntry& e : zip.entries()) {
      try {
        if (zip.read(e, kCap).size() > kCap) std::abort();
      } catch (const tavo::ZipError&) {
      }
    }
  } catch (const tavo::ZipError&) {
  }
  return 0;
}
