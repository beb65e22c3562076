/*
 * Tests how games reach the database: listing SGF files in a folder, importing one file, importing
 * a batch or a zip archive under a progress callback that can stop it, and planning a drop of
 * mixed paths. Each test gets a fresh temporary folder with a GamesDatabase file inside it. Batch
 * results are BatchImportResult triples compared whole: games imported, items skipped (duplicates
 * and failures alike), and whether the callback stopped the run.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include "games_db/games_db.h"
#include "games_db/games_list_import.h"
#include "test_support/temp_dir.h"

namespace tavo {
namespace {

namespace fs = std::filesystem;

// Every record shares this root node, so in these tests two records with the same moves are
// duplicates and records with different moves are not.
std::string record(const std::string& moves) { return "(;GM[1]FF[4]SZ[19]PB[B]PW[W]" + moves + ")"; }

void write_zip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
  int err = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, text] : members) {
    // With freep 0, libzip neither frees nor copies the buffer and reads it only when zip_close
    // writes the archive, so each text must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE), 0);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// dir_ is declared before db_, so the folder exists when the database file is created in it.
class GamesListImportTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  GamesDatabase db_{dir_ / "games.db"};
};

TEST_F(GamesListImportTest, FolderListingTakesOnlyItsOwnSgfFilesInAnyCase) {
  fs::create_directories(dir_ / "f" / "sub");
  // A folder named like an SGF file, a file named just sgf, a .txt file and a file in a subfolder
  // are all left out: only files directly in the folder, with the extension in any letter case,
  // count.
  fs::create_directories(dir_ / "f" / "dir.sgf");
  for (const char* name : {"a.sgf", "B.SGF", "c.Sgf", "d.txt", "sgf", "sub/e.sgf"})
    test::write_file(dir_ / "f" / name, record(";B[aa]"));
  std::vector<std::string> names;
  for (const fs::path& p : sgf_files_in_folder(dir_ / "f")) names.push_back(p.filename().string());
  // The listing order is not fixed, so names are sorted; byte order puts B.SGF before a.sgf.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"B.SGF", "a.sgf", "c.Sgf"}));
  EXPECT_THROW(sgf_files_in_folder(dir_ / "missing"), fs::filesystem_error);
}

TEST_F(GamesListImportTest, OneFileKeepsItsOwnSourceAndRefusesDuplicatesAndBadText) {
  test::write_file(dir_ / "g.sgf", "(;GM[1]SZ[19]SO[Kifu book];B[pd];W[dd])");
  const std::int64_t id = import_sgf_text_file(db_, dir_ / "g.sgf");
  EXPECT_EQ(db_.get_game(id)->get_text("Source"), "Kifu book");
  try {
    import_sgf_text_file(db_, dir_ / "g.sgf");
    FAIL() << "duplicate accepted";
  } catch (const DuplicateGameError& e) {
    // The refusal carries the id of the game already stored, as DUPLICATE_FOUND:<id>.
    EXPECT_EQ(std::string(e.what()), "DUPLICATE_FOUND:" + std::to_string(id));
  }
  test::write_file(dir_ / "bad.sgf", "(;GM[1]PB[\x81\x8d\x8f\x90\x9d\xff\xfe\x80];B[aa])");  // no encoding reads it
  EXPECT_THROW(import_sgf_text_file(db_, dir_ / "bad.sgf"), TextDecodeError);
  EXPECT_THROW(import_sgf_text_file(db_, dir_ / "none.sgf"), FileError);
  EXPECT_THROW(import_sgf_text_file(db_, dir_.path()), FileError);
  EXPECT_EQ(db_.get_game_count(), 1);
}

TEST_F(GamesListImportTest, BatchSkipsFailuresAndStopsWhenAsked) {
  const std::vector<fs::path> files = {dir_ / "1.sgf", dir_ / "2.sgf", dir_ / "3.sgf", dir_ / "4.sgf"};
  test::write_file(files[0], record(";B[aa]"));
  test::write_file(files[1], record(";B[aa]"));  // duplicate of the first
  test::write_file(files[2], record(";B[bb]"));
  test::write_file(files[3], record(";B[cc]"));

  std::vector<std::string> asked;
  const BatchImportResult stopped = import_sgf_files(db_, files, [&](int n, int total, const std::string& name) {
    asked.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + name);
    // The callback gets a 1-based index, the total and the name before each file; returning false
    // at 3 stops before 3.sgf, leaving 1.sgf imported and 2.sgf skipped as its duplicate.
    return n < 3;
  });
  EXPECT_EQ(stopped, (BatchImportResult{1, 1, true}));
  EXPECT_EQ(asked, (std::vector<std::string>{"1/4 1.sgf", "2/4 2.sgf", "3/4 3.sgf"}));
  EXPECT_EQ(db_.get_game_count(), 1);  // what was imported before the stop stays

  // Without a callback the run goes to the end: 1.sgf and 2.sgf are now both duplicates and 3.sgf
  // and 4.sgf are new, giving {2, 2, false}.
  EXPECT_EQ(import_sgf_files(db_, files), (BatchImportResult{2, 2, false}));
  EXPECT_EQ(db_.get_game_count(), 3);
}

TEST_F(GamesListImportTest, ArchivesImportTheirMembersAndCanBeStopped) {
  write_zip(dir_ / "a.zip", {{"x/1.sgf", record(";B[aa]")}, {"2.SGF", record(";B[bb]")},
                             {"3.sgf", record(";B[aa]")}, {"readme.txt", "no"}, {"4.sgf", record(";B[dd]")}});
  std::vector<std::string> asked;
  const BatchImportResult stopped =
      import_zip_archive(db_, dir_ / "a.zip", [&](int n, int total, const std::string& name) {
        asked.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + name);
        // Members count at any depth with the extension in any case, and readme.txt is not among
        // the 4. Stopping at 4 leaves x/1.sgf and 2.SGF imported and 3.sgf skipped as a copy of
        // x/1.sgf.
        return n < 4;
      });
  // The members before the stop stay, as in a folder import: two games and one duplicate.
  EXPECT_EQ(stopped, (BatchImportResult{2, 1, true}));
  EXPECT_EQ(asked, (std::vector<std::string>{"1/4 a.zip / x/1.sgf", "2/4 a.zip / 2.SGF", "3/4 a.zip / 3.sgf",
                                             "4/4 a.zip / 4.sgf"}));
  EXPECT_EQ(db_.get_game_count(), 2);

  // A second pass finds the first three already stored and imports only 4.sgf.
  const BatchImportResult rest = import_zip_archive(db_, dir_ / "a.zip");
  EXPECT_EQ(rest, (BatchImportResult{1, 3, false}));
  EXPECT_EQ(db_.get_game_count(), 3);
  test::write_file(dir_ / "broken.zip", "not an archive");
  // A file that is not an archive counts as one skipped item rather than throwing.
  EXPECT_EQ(import_zip_archive(db_, dir_ / "broken.zip"), (BatchImportResult{0, 1, false}));
}

TEST_F(GamesListImportTest, DropPlanTakesSgfFilesArchivesAndFolderContents) {
  fs::create_directories(dir_ / "f");
  test::write_file(dir_ / "f" / "in.sgf", record(";B[aa]"));
  test::write_file(dir_ / "one.SGF", record(";B[bb]"));
  write_zip(dir_ / "pack.Zip", {{"z.sgf", record(";B[cc]")}});
  test::write_file(dir_ / "notes.txt", "no");
  const std::vector<fs::path> dropped = {dir_ / "f", dir_ / "one.SGF", dir_ / "pack.Zip", dir_ / "notes.txt",
                                         dir_ / "gone.sgf"};
  // Folders become their SGF files, SGF and zip files are taken by extension in any case, and a
  // text file or a path that does not exist is dropped.
  const ImportPlan plan = plan_import(dropped);
  EXPECT_EQ(plan.sgf_files, (std::vector<fs::path>{dir_ / "f" / "in.sgf", dir_ / "one.SGF"}));
  EXPECT_EQ(plan.zip_archives, (std::vector<fs::path>{dir_ / "pack.Zip"}));
  const bool importable[] = {true, true, true, false, false};
  for (std::size_t i = 0; i < dropped.size(); ++i)
    EXPECT_EQ(is_importable_path(dropped[i]), importable[i]) << dropped[i];
  // The two planned files and the archive's one member are all new, so three games go in.
  EXPECT_EQ(run_import_plan(db_, plan), (BatchImportResult{3, 0, false}));
}

}  // namespace
}  // namespace tavo
