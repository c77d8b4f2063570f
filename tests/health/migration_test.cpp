/*
 * Drives folder migration on real temporary folders: a scan that reports what it finds and leaves
 * no metadata folder behind, and a migration that either works in place or writes a copy. The
 * tests check what is refused, what is listed and what is on disk afterwards. The longest one
 * splits a novel into chapters, scans and copies them, then repairs and searches the copy, so its
 * later steps depend on the files the migration wrote.
 */
#include "health/migration.hpp"

#include <gtest/gtest.h>

#include "health/repairs.hpp"
#include "search/document_search.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::health;
using folionest::testing::TempDir;
using folionest::testing::read_file;
using folionest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// One of the corpus novels split at its "## " headings into manuscript files.
std::size_t write_corpus_chapters(const fs::path& folder) {
    const std::string text = read_file(fs::path(FOLIONEST_SOURCE_DIR) / "tests" / "data" / "the-mysterious-affair-at-styles.md");
    std::size_t count = 0;
    // Each match is the newline before a heading, so text ahead of the first heading is dropped.
    // Searching again from start + 1 steps past the current match; from start it would find the
    // same one for ever.
    for (std::size_t start = text.find("\n## "); start != std::string::npos;) {
        const std::size_t next = text.find("\n## ", start + 1);
        // The piece begins after the newline at start and ends with the one at next: for 10 and 50
        // it takes 40 bytes, 11 to 50. The last piece has no next and runs to the end of the text.
        const std::string piece = text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start);
        write_file(folder / "manuscript" / ("chapter-" + std::to_string(++count) + ".md"), piece);
        start = next;
    }
    return count;
}

}  // namespace

TEST(FolderMigration, ScanEntriesAndAssets) {
    TempDir dir;
    write_file(dir / "a.md", "---\nid: a1\ntitle: Alpha\n---\n");
    write_file(dir / "b.md", "---\nid:\n---\n");
    // The byte 0xff never occurs in UTF-8. The file must still be listed, titled from its name,
    // rather than fail the scan.
    write_file(dir / "c.md", std::string("no title \xff\n"));
    write_file(dir / "pics/x.JPG", "j");
    auto scan = scan_folder_for_migration({dir.path().string()});
    ASSERT_TRUE(scan) << scan.error();
    ASSERT_EQ(scan->markdownFiles.size(), 3u);
    EXPECT_EQ(scan->markdownFiles[0].title, "Alpha");
    EXPECT_EQ(scan->markdownFiles[0].metadataAction, "Keep existing metadata");
    // An id key with no value counts as missing, so the proposal is to add metadata.
    EXPECT_EQ(scan->markdownFiles[1].id, std::nullopt);
    EXPECT_EQ(scan->markdownFiles[1].metadataAction, "Add missing Folionest metadata");
    EXPECT_EQ(scan->markdownFiles[2].title, "c");
    EXPECT_EQ(scan->assets, (std::vector<std::string>{"pics/x.JPG"}));
    ASSERT_EQ(scan->issues.size(), 1u);  // the file that is not UTF-8 is named
    EXPECT_EQ(scan->issues[0].path, "c.md");
    EXPECT_FALSE(fs::exists(dir / ".folionest"));
    // The path must be a folder; a single Markdown file is refused.
    EXPECT_FALSE(scan_folder_for_migration({(dir / "a.md").string()}));
}

TEST(FolderMigration, ModesAndRefusals) {
    TempDir dir;
    write_file(dir / "src/a.md", "# A\n");
    const std::string source = (dir / "src").string();
    // The mode is case-sensitive. The destination is missing here too, so this message also shows
    // that the mode is checked first.
    EXPECT_EQ(migrate_existing_folder({source, std::nullopt, "Copy", std::nullopt}).error(),
              "Migration mode must be copy or in-place.");
    EXPECT_EQ(migrate_existing_folder({source, std::nullopt, "copy", std::nullopt}).error(),
              "Choose a destination folder for copy migration.");
    EXPECT_EQ(migrate_existing_folder({source, source, "copy", std::nullopt}).error(),
              "Refusing to overwrite existing destination: " + source);

    write_file(dir / "src/folionest.project.json", "{}");
    // Spaces around the mode are trimmed. A title of spaces alone counts as none, and the folder's
    // name, "src", is used instead.
    auto in_place = migrate_existing_folder({source, std::nullopt, "  in-place ", "   "});
    ASSERT_TRUE(in_place) << in_place.error();
    ASSERT_TRUE(in_place->snapshot);
    EXPECT_EQ(in_place->manifest.title, "src");
    EXPECT_EQ(in_place->snapshot->files.size(), 2u);  // a.md and the old manifest
    const auto log = folionest::Json::parse(read_file(in_place->reportPath));
    EXPECT_EQ(log["filesImported"], in_place->manifest.documents.size());
    EXPECT_EQ(log["assetsImported"], in_place->manifest.assets.size());
    EXPECT_TRUE(read_file(in_place->reportPath).ends_with("}\n"));
}

TEST(FolderMigration, CorpusCopiedInsideItsSourceThenSearchable) {
    TempDir dir;
    const fs::path source = dir / "styles";
    const std::size_t chapters = write_corpus_chapters(source);
    // Guards the checks below: had the split found few or no headings, they would compare almost
    // nothing.
    ASSERT_GT(chapters, 10u);
    write_file(source / ".git/config", "x");
    // A Markdown file, so walking into node_modules would make the scan's count one more than
    // chapters.
    write_file(source / "node_modules/m.md", "x");
    write_file(source / "cover.png", "p");

    auto scan = scan_folder_for_migration({source.string()}).value();
    EXPECT_EQ(scan.markdownFiles.size(), chapters);
    EXPECT_EQ(scan.assets, (std::vector<std::string>{"cover.png"}));

    // The copy is made inside the folder it copies: the walk never enters it.
    const fs::path copy = source / "migrated" / "book";
    auto result = migrate_existing_folder({source.string(), copy.string(), "copy", " Styles "});
    ASSERT_TRUE(result) << result.error();
    // Only the in-place run above returns a snapshot; a copy leaves the source without a new
    // manifest, as checked below.
    EXPECT_EQ(result->snapshot, std::nullopt);
    EXPECT_EQ(result->manifest.title, "Styles");
    EXPECT_EQ(result->manifest.documents.size(), chapters);
    EXPECT_FALSE(fs::exists(copy / "migrated"));
    EXPECT_FALSE(fs::exists(copy / ".git"));
    EXPECT_FALSE(fs::exists(copy / "node_modules"));
    EXPECT_EQ(read_file(copy / "manuscript/chapter-1.md"), read_file(source / "manuscript/chapter-1.md"));
    EXPECT_FALSE(fs::exists(source / "folionest.project.json"));

    // Chapters become searchable once their include flag is repaired.
    ASSERT_TRUE(repair_project_issues({copy.string(), {}, {}}));
    auto hits = folionest::search::search_project_documents({copy.string(), "Poirot", std::nullopt});
    ASSERT_TRUE(hits) << hits.error();
    // No limit is passed, so the 100 comes from the search itself.
    ASSERT_EQ(hits->results.size(), 100u);
    // The match start is an offset into the snippet, not into the chapter; 6 is the length of
    // "Poirot".
    EXPECT_EQ(hits->results[0].snippet.substr(hits->results[0].snippetMatchStart, 6), "Poirot");
}
