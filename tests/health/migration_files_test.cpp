/*
 * Checks the classifier that lists a folder's assets and the builder that turns one Markdown
 * file's path and text into a migration proposal. The classifier is run on real files in a
 * temporary folder, including a root that does not exist. The builder is given its path and text
 * directly, so its cases touch no disk.
 */
#include "health/migration_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::health;
using folionest::testing::TempDir;
using folionest::testing::write_file;
namespace fs = std::filesystem;

TEST(ClassifyMigrationFiles, AssetsSortedByPath) {
    TempDir dir;
    // Six of these thirteen files are expected back. Folders like node_modules, .git and .cache
    // are skipped, but .folionest is walked although its name starts with a dot.
    for (const char* f : {"b.png", "a/z.png", "a/photo.JPG", "doc.doc", "README", "node_modules/x.png", ".git/y.png",
                          ".cache/z.png", ".folionest/s.webp", "notes.txt", "chapter.md", "x.docx", ".png"})
        write_file(dir / f, "x");
    fs::create_directories(dir / "folder.png");
    fs::create_symlink(dir / "b.png", dir / "link.png");
    // The file is created during the test, so createdAt can show this number only if it too is
    // taken from the times set here.
    struct utimbuf times {1700000000, 1700000000};
    ::utime((dir / "b.png").c_str(), &times);

    auto assets = classify_migration_files(dir.path()).value();
    std::vector<std::string> paths;
    for (const auto& a : assets) paths.push_back(a.path);
    // The order is by bytes, where a dot sorts before letters. The indexes used below depend on
    // it: 1 is a/photo.JPG and 3 is b.png.
    EXPECT_EQ(paths, (std::vector<std::string>{".folionest/s.webp", "a/photo.JPG", "a/z.png", "b.png", "notes.txt",
                                               "x.docx"}));
    EXPECT_EQ(assets[1].type, "jpg");
    EXPECT_EQ(assets[3].createdAt, "unix:1700000000");
    EXPECT_EQ(assets[3].updatedAt, "unix:1700000000");
    EXPECT_EQ(assets[3].id.size(), 36u);
    EXPECT_NE(assets[3].id, assets[2].id);
}

TEST(ClassifyMigrationFiles, WalkErrorEndsTheList) {
    TempDir dir;
    EXPECT_EQ(classify_migration_files(dir / "missing").error(),
              "IO error for operation on " + (dir / "missing").string() + ": No such file or directory (os error 2)");
}

TEST(BuildMigrationProposal, Table) {
    // No front matter, no heading and no name before .md: the title falls back to the number
    // passed in, so 3 gives "Document 3".
    auto bare = build_migration_proposal("docs/.md", "plain text", 3);
    EXPECT_EQ(bare.title, "Document 3");
    EXPECT_FALSE(bare.id);
    EXPECT_EQ(bare.metadataAction, "Add missing Folionest metadata");
    EXPECT_EQ(bare.currentPath, "docs/.md");
    EXPECT_EQ(bare.proposedPath, "docs/.md");

    // An empty title counts as absent, so name supplies it. The text has no type, which leaves the
    // path to give "character".
    auto named = build_migration_proposal("codex/characters/ann.md", "---\ntitle:\nname: Ann\nid: c1\n---\n", 1);
    EXPECT_EQ(named.title, "Ann");
    EXPECT_EQ(named.id, "c1");
    EXPECT_EQ(named.metadataAction, "Keep existing metadata");
    EXPECT_EQ(named.detectedType, "character");
    // The title wins although name stands first.
    EXPECT_EQ(build_migration_proposal("a.md", "---\nname: N\ntitle: T\n---\n", 1).title, "T");
    folionest::OrderedJson j = bare;
    EXPECT_EQ(folionest::core::to_compact_json(j),
              "{\"currentPath\":\"docs/.md\",\"proposedPath\":\"docs/.md\",\"detectedType\":\"note\",\"title\":"
              "\"Document 3\",\"metadataAction\":\"Add missing Folionest metadata\",\"id\":null}");
}
