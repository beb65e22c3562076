#pragma once
// Members of a ZIP archive, read one at a time with a size cap that is checked before
// anything is inflated. Also a small writer for fixtures and generated corpora.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavo {

// An archive that cannot be opened, or a member that cannot be read.
class ZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;         // as stored in the archive, folder path included
  std::uint64_t size = 0;   // uncompressed size the archive declares
  bool encrypted = false;
};

class ZipReader {
 public:
  // Opens the archive read-only. Throws ZipError when the file is missing, truncated or not a
  // ZIP archive.
  explicit ZipReader(const std::filesystem::path& path);
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  // Every member, in archive order.
  const std::vector<ZipEntry>& entries() const;

  // The member's bytes. Throws ZipError when the member is encrypted, declares more than
  // `max_size` bytes (refused before inflating), inflates to more than that, or is damaged.
  std::string read(const ZipEntry& entry, std::uint64_t max_size) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct ZipWriteMember {
  std::string name;
  std::string data;
};

struct ZipWriteOptions {
  int compression_level = 0;  // deflate level 1-9; 0 keeps the library's default
  std::string password{};     // AES-256 encryption of every member when not empty
};

// Writes a new archive (replacing any file at `path`). Throws ZipError on failure.
void write_zip(const std::filesystem::path& path, const std::vector<ZipWriteMember>& members,
               const ZipWriteOptions& options = {});

}  // namespace tavo
