#include "support/zip_reader.h"

#include <zip.h>

#include <utility>

namespace tavo {
namespace {

struct ArchiveDiscard {
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct MemberClose {
  void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDiscard>;
using MemberPtr = std::unique_ptr<zip_file_t, MemberClose>;

std::string error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

ArchivePtr open_archive(const std::filesystem::path& path, int flags) {
  int code = 0;
  ArchivePtr za(zip_open(path.c_str(), flags, &code));
  if (!za) throw ZipError("cannot open ZIP archive " + path.filename().string() + ": " + error_text(code));
  return za;
}

}  // namespace

struct ZipReader::Impl {
  ArchivePtr archive;
  std::vector<ZipEntry> entries;
};

ZipReader::ZipReader(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
  impl_->archive = open_archive(path, ZIP_RDONLY);
  zip_t* za = impl_->archive.get();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0) throw ZipError("cannot list ZIP archive " + path.filename().string());
  impl_->entries.reserve(static_cast<std::size_t>(count));
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw ZipError("cannot list ZIP archive " + path.filename().string() + ": " +
                     zip_strerror(za));
    ZipEntry e;
    e.index = static_cast<std::uint64_t>(i);
    e.name = st.name;
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    impl_->entries.push_back(std::move(e));
  }
}

ZipReader::~ZipReader() = default;
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

const std::vector<ZipEntry>& ZipReader::entries() const { return impl_->entries; }

std::string ZipReader::read(const ZipEntry& entry, std::uint64_t max_size) const {
  if (entry.encrypted) throw ZipError("member is encrypted");
  const std::string too_large =
      "member is larger than " + std::to_string(max_size) + " bytes uncompressed";
  if (entry.size > max_size) throw ZipError(too_large + " (" + std::to_string(entry.size) + " bytes)");

  zip_t* za = impl_->archive.get();
  MemberPtr zf(zip_fopen_index(za, entry.index, 0));
  if (!zf) throw ZipError(std::string("cannot read member: ") + zip_strerror(za));

  std::string data;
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

void write_zip(const std::filesystem::path& path, const std::vector<ZipWriteMember>& members,
               const ZipWriteOptions& options) {
  ArchivePtr za = open_archive(path, ZIP_CREATE | ZIP_TRUNCATE);
  auto fail = [&](const std::string& what) {
    throw ZipError("cannot write ZIP archive " + path.filename().string() + ": " + what + ": " +
                   zip_strerror(za.get()));
  };
  for (const ZipWriteMember& m : members) {
    zip_source_t* src = zip_source_buffer(za.get(), m.data.data(), m.data.size(), 0);
    if (!src) fail(m.name);
    const zip_int64_t idx = zip_file_add(za.get(), m.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      fail(m.name);
    }
    const auto uidx = static_cast<zip_uint64_t>(idx);
    if (options.compression_level > 0 &&
        zip_set_file_compression(za.get(), uidx, ZIP_CM_DEFLATE,
                                 static_cast<zip_uint32_t>(options.compression_level)) != 0)
      fail(m.name);
    if (!options.password.empty() &&
        zip_file_set_encryption(za.get(), uidx, ZIP_EM_AES_256, options.password.c_str()) != 0)
      fail(m.name);
  }
  if (zip_close(za.get()) != 0) fail("close");
  (void)za.release();  // zip_close freed it
}

}  // namespace tavo
