/*
 * Reads members out of ZIP archives through libzip and writes new archives. ZipReader's
 * constructor opens the archive, from a memory copy when the file is at most 256 MiB and from the
 * file otherwise. It then lists each member once into Impl::entries, and read later opens a member
 * by its stored index and inflates it under a cap the caller gives. Impl holds the shared state,
 * and its bytes buffer must outlive the archive that points into it. write_zip is separate: it
 * builds an archive from in-memory members and commits it only at zip_close.
 */
#include "support/zip_reader.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace tavo {
namespace {

// Deleter that drops an archive with zip_discard, which frees it without writing anything back; it
// covers read-only archives and a write that failed before zip_close succeeded.
struct ArchiveDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct MemberClose {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;
using MemberPtr = std::unique_ptr<zip_file_t, MemberClose>;

// Turns a libzip error code, as zip_open reports it, into text through a temporary zip_error_t
// that is released before returning.
std::string error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

std::string cannot_open(const std::filesystem::path& path, const std::string& why) {
  return "cannot open ZIP archive " + path.filename().string() + ": " + why;
}

// zip_open gives a null archive and sets code on failure, and that code becomes the reason after
// the file name in the ZipError.
ArchivePtr open_archive(const std::filesystem::path& path, int flags) {
  int code = 0;
  ArchivePtr za(zip_open(path.c_str(), flags, &code));
  if (!za) throw ZipError(cannot_open(path, error_text(code)));
  return za;
}

// Archives up to this size are read into memory first, which spares a seek and a read per
// member; larger ones are read from the file.
constexpr std::uintmax_t kInMemoryArchiveBytes = 256ull * 1024 * 1024;

// Reads the whole file in 64 KiB chunks. fread returning 0 ends the loop both at end of file and
// on error, so ferror afterwards tells the two apart; an empty file gives an empty string.
std::string read_small_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw ZipError(cannot_open(path, std::strerror(errno)));
  std::string data;
  char buf[64 * 1024];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) data.append(buf, n);
  if (std::ferror(f.get())) throw ZipError(cannot_open(path, "read error"));
  return data;
}

// The buffer source is made with freep 0, so libzip neither copies nor frees bytes, and bytes must
// stay alive as long as the archive does. When opening fails, no archive has taken over the
// source, so it is freed here before throwing.
ArchivePtr open_in_memory(const std::filesystem::path& path, const std::string& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
  if (!za) {
    if (src) zip_source_free(src);
    const std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw ZipError(cannot_open(path, why));
  }
  zip_error_fini(&err);
  return ArchivePtr(za);
}

}  // namespace

// Members are destroyed in reverse order, so archive is discarded before bytes is freed, as the
// buffer source needs. Because Impl sits behind a pointer, moving a ZipReader leaves the buffer's
// address unchanged.
struct ZipReader::Impl {
  std::string bytes;  // the archive itself when it is held in memory; outlives `archive`
  ArchivePtr archive;
  std::vector<ZipEntry> entries;
};

// A file of 268435456 bytes or fewer goes into memory; one byte more, or a size the file system
// cannot report, takes the file path, where open_archive reports a missing file. Each member is
// stat'ed once here, so entries() and read() never list again.
ZipReader::ZipReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size <= kInMemoryArchiveBytes) {
    impl_->bytes = read_small_file(path);
    impl_->archive = open_in_memory(path, impl_->bytes);
  } else {
    impl_->archive = open_archive(path, ZIP_RDONLY);
  }
  zip_t* za = impl_->archive.get();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) throw ZipError("cannot list ZIP archive " + path.filename().string());
  impl_->entries.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // A member without a name makes the whole constructor fail rather than being skipped.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw ZipError("cannot list ZIP archive " + path.filename().string() + ": " +
                     zip_strerror(za));
    ZipEntry e;
    e.index = static_cast<std::uint64_t>(i);
    e.name = st.name;
    // A missing declared size counts as 0, which passes read's early check; the cap applied while
    // inflating still holds.
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    impl_->entries.push_back(std::move(e));
  }
}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

const std::vector<ZipEntry>& ZipReader::entries() const { return impl_->entries; }

// Refuses before opening the member when the declared size alone exceeds max_size, then streams 64
// KiB chunks and checks the running total before each append. Example: max_size 100, declared 80,
// a first chunk of 150 bytes throws the shorter message, without the declared size.
std::string ZipReader::read(const ZipEntry& entry, std::uint64_t max_size) const {
  if (entry.encrypted) throw ZipError("member is encrypted");
  const std::string too_large =
      "member is larger than " + std::to_string(max_size) + " bytes uncompressed";
  if (entry.size > max_size) throw ZipError(too_large + " (" + std::to_string(entry.size) + " bytes)");

  zip_t* za = impl_->archive.get();
  MemberPtr zf(zip_fopen_index(za, entry.index, 0));
  if (!zf) throw ZipError(std::string("cannot read member: ") + zip_strerror(za));

  std::string data;
  // entry.size is at most max_size here, so the reservation is bounded by the caller's cap.
  data.reserve(static_cast<std::size_t>(entry.size));
  char buf[64 * 1024];
  for (;;) {
    const zip_int64_t n = zip_fread(zf.get(), buf, sizeof buf);
    if (n < 0) throw ZipError(std::string("cannot read member: ") + zip_file_strerror(zf.get()));
    if (n == 0) break;
    // The declared size can lie; the cap holds for what actually inflates.
    if (data.size() + static_cast<std::uint64_t>(n) > max_size) throw ZipError(too_large);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

// Each member's source points into m.data without copying (freep 0), and libzip reads it only at
// zip_close, so members must stay alive until then, which holds within this call. ZIP_FL_OVERWRITE
// lets a later member with the same name replace an earlier one.
void write_zip(const std::filesystem::path& path, const std::vector<ZipWriteMember>& members,
               const ZipWriteOptions& options) {
  ArchivePtr za = open_archive(path, ZIP_CREATE | ZIP_TRUNCATE);
  // Appends libzip's last error for the archive; after the throw, za drops the unfinished archive
  // with zip_discard.
  auto fail = [&](const std::string& what) {
    throw ZipError("cannot write ZIP archive " + path.filename().string() + ": " + what + ": " +
                   zip_strerror(za.get()));
  };
  for (const ZipWriteMember& m : members) {
    zip_source_t* src = zip_source_buffer(za.get(), m.data.data(), m.data.size(), 0);
    if (!src) fail(m.name);
    const zip_int64_t idx = zip_file_add(za.get(), m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      // zip_file_add did not take the source, so it is freed here.
      zip_source_free(src);
      fail(m.name);
    }
    const auto uidx = static_cast<zip_uint64_t>(idx);
    // Level 0 skips the call and leaves the library's choice; levels 1 to 9 select deflate at that
    // level.
    if (options.compression_level > 0 &&
        zip_set_file_compression(za.get(), uidx, ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(options.compression_level)) != 0)
      fail(m.name);
    if (!options.password.empty() &&
        zip_file_set_encryption(za.get(), uidx, ZIP_EM_AES_256, options.password.c_str()) != 0)
      fail(m.name);
  }
  // On success zip_close has written and freed the archive, so ownership is given up without
  // calling the deleter; on failure the archive is still open and za discards it as fail throws.
  if (zip_close(za.get()) != 0) fail("close");
  (void)za.release();  // zip_close freed it
}

}  // namespace tavo
