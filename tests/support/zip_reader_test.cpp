/*
 * Tests ZipReader on archives made by write_zip and then edited byte by byte. The helpers patch
 * the little-endian uncompressed size in both the local and the central header, and find a member
 * by name. The tests check member order and reading, and refusal by declared size before any
 * inflating. They also check a stop once inflated data passes the cap despite a small declared
 * size, and errors that name each file that cannot be opened. The last cases are a damaged member
 * failing while another still reads, and an encrypted member reported without being read.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "support/zip_reader.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
  // Writes v least significant byte first, the byte order ZIP headers use for their numbers.
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Rewrites the uncompressed size that the local and central headers of a one-member archive
// declare, leaving the data as it is.
void declare_size(const std::filesystem::path& zip, std::uint32_t size) {
  std::string bytes = test::read_file(zip);
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  // The uncompressed size sits at offset 22 of the local header. In the central header, found by
  // its own signature, it is at offset 24.
  put_u32(bytes, 22, size);
  // find returns the first central signature, which is the only one in a one-member archive.
  const std::size_t central = bytes.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put_u32(bytes, central + 24, size);
  test::write_file(zip, bytes);
}

const ZipEntry& entry_named(const ZipReader& zip, const std::string& name) {
  for (const ZipEntry& e : zip.entries())
    if (e.name == name) return e;
  // Throws so that a missing member fails the test instead of returning a dangling reference.
  throw std::runtime_error("no member " + name);
}

TEST(ZipReaderTest, ListsMembersInArchiveOrderAndReadsThem) {
  test::TempDir dir;
  const std::string text(10000, 'g');
  write_zip(dir / "a.zip", {{"b.sgf", "(;B[pd])"}, {"dir/a.SGF", text}, {"empty.txt", ""}});
  ZipReader zip(dir / "a.zip");
  ASSERT_EQ(zip.entries().size(), 3u);
  EXPECT_EQ(zip.entries()[0].name, "b.sgf");
  EXPECT_EQ(zip.entries()[1].name, "dir/a.SGF");
  EXPECT_EQ(zip.entries()[1].size, 10000u);
  EXPECT_FALSE(zip.entries()[1].encrypted);
  EXPECT_EQ(zip.read(zip.entries()[1], 10000), text);
  EXPECT_EQ(zip.read(zip.entries()[0], 100), "(;B[pd])");
  EXPECT_EQ(zip.read(zip.entries()[2], 0), "");
}

TEST(ZipReaderTest, RefusesAMemberByItsDeclaredSizeWithoutInflating) {
  test::TempDir dir;
  write_zip(dir / "a.zip", {{"small.sgf", "(;B[pd])"}});
  // 100 MiB is declared against a 64 MiB cap, and 64 × 1024 × 1024 = 67108864, the number the
  // message must name.
  declare_size(dir / "a.zip", 100 * 1024 * 1024);
  ZipReader zip(dir / "a.zip");
  EXPECT_EQ(zip.entries()[0].size, 100u * 1024 * 1024);
  try {
    zip.read(zip.entries()[0], 64 * 1024 * 1024);
    FAIL() << "oversized member read";
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 67108864 bytes"), std::string::npos) << e.what();
  }
}

TEST(ZipReaderTest, StopsAMemberThatInflatesBeyondTheCap) {
  test::TempDir dir;
  // 200,000 copies of one letter compress to a tiny member at level 9.
  write_zip(dir / "a.zip", {{"bomb.sgf", std::string(200000, 'a')}}, {.compression_level = 9});
  // Declaring 10 bytes passes the size check, so only the cap applied while inflating can catch
  // the growth.
  declare_size(dir / "a.zip", 10);
  ZipReader zip(dir / "a.zip");
  try {
    zip.read(zip.entries()[0], 1000);
    FAIL() << "member read past the cap";
  } catch (const ZipError& e) {
    EXPECT_NE(std::string(e.what()).find("larger than 1000 bytes"), std::string::npos) << e.what();
  }
}

TEST(ZipReaderTest, ArchivesThatCannotBeOpenedThrow) {
  test::TempDir dir;
  write_zip(dir / "whole.zip", {{"a.sgf", std::string(5000, 'a')}, {"b.sgf", "(;B[pd])"}});
  const std::string whole = test::read_file(dir / "whole.zip");
  // Keeping only the first half drops the central directory at the archive's end. The text file
  // has no ZIP structure, and missing.zip does not exist. Each error must name its file.
  test::write_file(dir / "truncated.zip", whole.substr(0, whole.size() / 2));
  test::write_file(dir / "text.zip", "(;GM[1];B[pd])");
  for (const char* name : {"truncated.zip", "text.zip", "missing.zip"}) {
    try {
      ZipReader zip(dir / name);
      ADD_FAILURE() << name << " opened";
    } catch (const ZipError& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
}

TEST(ZipReaderTest, DamagedMemberFailsAndOthersStillRead) {
  test::TempDir dir;
  std::string sgf;
  for (int i = 0; i < 400; ++i) sgf += ";B[" + std::to_string(i * 7919 % 361) + "]";
  write_zip(dir / "a.zip", {{"bad.sgf", sgf}, {"good.sgf", "(;B[pd])"}});
  std::string bytes = test::read_file(dir / "a.zip");
  const auto u16 = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  // Into the compressed data of the first member, past its local header.
  const std::size_t data_start = 30 + u16(26) + u16(28) + 20;
  // Inverting 16 bytes damages only bad.sgf's data, and leaves good.sgf and the central directory
  // intact.
  for (std::size_t i = data_start; i < data_start + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  test::write_file(dir / "a.zip", bytes);

  ZipReader zip(dir / "a.zip");
  EXPECT_THROW(zip.read(entry_named(zip, "bad.sgf"), 1 << 20), ZipError);
  EXPECT_EQ(zip.read(entry_named(zip, "good.sgf"), 1 << 20), "(;B[pd])");
}

TEST(ZipReaderTest, EncryptedMembersAreReportedNotRead) {
  test::TempDir dir;
  write_zip(dir / "a.zip", {{"a.sgf", "(;B[pd])"}}, {.password = "secret"});
  ZipReader zip(dir / "a.zip");
  // encrypted is known from the listing alone, and read refuses such a member with a fixed
  // message.
  ASSERT_TRUE(zip.entries()[0].encrypted);
  try {
    zip.read(zip.entries()[0], 1000);
    FAIL() << "encrypted member read";
  } catch (const ZipError& e) {
    EXPECT_STREQ(e.what(), "member is encrypted");
  }
}

}  // namespace
}  // namespace tavo
