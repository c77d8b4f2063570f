/*
 * Sends series, move, validate and rename commands as JSON through call_command and checks both
 * the reply and the files left in the library folder. A series is created first, since books can
 * only be moved into a folder that already counts as one. Moves are tried within one disk, out of
 * a series again, and between disks, where run_on_small_tmpfs supplies the second disk. For those,
 * tree_listing turns a whole folder into a map, so that source and copy can be compared in one
 * step.
 */
#include <gtest/gtest.h>

#include <map>

#include "project/library_fixture.hpp"
#include "project/project_open.hpp"
#include "support/child_process.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::stable_text;
using folionest::testing::write_file;

// With `type` left null the seriesType key is absent from the request, which is not the same as
// sending an explicit null.
Answer create_series(const fs::path& folder, const Json& title, const Json& type = nullptr) {
    Json request = {{"title", title}, {"projectPath", folder.string()}};
    if (!type.is_null()) request["seriesType"] = type;
    return call_command("create_series_project", {{"request", request}});
}

TEST(Series, CreationFilesByteForByte) {
    LibraryHome home;
    const auto saga = home.library() / "saga";
    // The title is padded and quoted: the padding is trimmed, and the quotes are escaped in front
    // matter and JSON but stay bare in the heading. The type "Fiction" is stored as "mixed", while
    // "nonfiction" at the end is kept as given.
    auto answer = create_series(saga, "  The \"Grey\" Saga ", "Fiction");
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json result = answer.json();
    // Json arrays compare in order, so the order of the reported files counts too. The manifest is
    // not among them, though it is found on disk below.
    EXPECT_EQ(result["createdFiles"],
              Json::parse(R"(["series.md",".folionest/settings.json","codex/style/series-style-guide.md",
                "codex/style/dialogue-rules.md","story.yml"])"));
    EXPECT_EQ(result["createdFolders"].size(), 15u);
    EXPECT_EQ(result["createdFolders"][6], "books");
    // The id and the creation time differ on each run; stable_text puts UUID and T in their place
    // so that the rest can be compared exactly.
    EXPECT_EQ(stable_text(read_file(saga / "series.md")),
              "---\nid: series.UUID\ntype: series\ntitle: \"The \\\"Grey\\\" Saga\"\nseries_type: mixed\n"
              "created_at: unix:T\n---\n\n# The \"Grey\" Saga\n\n## Overview\n\n"
              "Write the series premise, scope, reading order, shared promises, and continuity goals here.\n\n");
    // This file holds no id or time, so its raw bytes are compared. The keys come in alphabetical
    // order.
    EXPECT_EQ(read_file(saga / ".folionest/settings.json"),
              "{\"app\":\"folionest\",\"projectKind\":\"series\",\"seriesType\":\"mixed\",\"title\":\"The \\\"Grey\\\" "
              "Saga\"}\n");
    EXPECT_TRUE(fs::is_regular_file(saga / "folionest.project.json"));
    EXPECT_FALSE(fs::exists(saga / "manuscript"));

    ASSERT_TRUE(create_series(home.library() / "nf", "Facts", "nonfiction").ok);
    EXPECT_NE(read_file(home.library() / "nf" / "series.md").find("series_type: nonfiction\n"), std::string::npos);
}

TEST(Series, Refusals) {
    LibraryHome home;
    // A title of spaces counts as missing, and it is refused before the folder is made.
    EXPECT_EQ(create_series(home.library() / "blank", "  ").error(), "Series title is required.");
    EXPECT_FALSE(fs::exists(home.library() / "blank"));
    for (const char* existing : {"series.md", "book.md", "folionest.project.json"}) {
        // A fresh folder for each name, so that every one of the three files is shown to block
        // creation by itself.
        folionest::testing::TempDir dir;
        write_file(dir.path() / existing, "keep");
        EXPECT_EQ(create_series(dir.path(), "S").error(),
                  std::string("Refusing to overwrite existing ") + existing + ": " + (dir.path() / existing).string());
        EXPECT_EQ(read_file(dir.path() / existing), "keep");
        // No seed file beside the kept one: the refusal comes before anything else is written.
        EXPECT_FALSE(fs::exists(dir.path() / "story.yml"));
    }
}

TEST(Series, MovingBooksInAndOut) {
    LibraryHome home;
    ASSERT_TRUE(create_series(home.library() / "saga", "Saga").ok);
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    fs::create_directories(home.library() / "saga" / "books" / "tale");  // the name is taken there

    auto moved = call_command("move_book_project",
                              {{"request", {{"bookPath", (home.library() / "tale").string()},
                                            {"seriesPath", (home.library() / "saga").string()}}}});
    ASSERT_TRUE(moved.ok) << moved.text;
    // Even an empty folder takes the name, so the book becomes tale-2 and is not merged into it.
    const auto inside = home.library() / "saga" / "books" / "tale-2";
    EXPECT_EQ(moved.json()["book"]["path"], inside.string());
    EXPECT_TRUE(fs::is_regular_file(inside / "folionest.project.json"));
    EXPECT_FALSE(fs::exists(home.library() / "tale"));

    // Already in place: nothing moves.
    auto again = call_command("move_book_project", {{"request", Json::array({inside.string(), (home.library() / "saga").string()})}});
    // The request was an array, book path first and series path second, and is read like the
    // object form. Moving a book to where it already is must not turn tale-2 into tale-3.
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.json()["book"]["path"], inside.string());

    // A blank series path takes the book out to the top of the library. It keeps its present
    // folder name tale-2, although tale is free again by now.
    auto out = call_command("move_book_project", {{"request", {{"bookPath", inside.string()}, {"seriesPath", "  "}}}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.json()["book"]["path"], (home.library() / "tale-2").string());

    // Both ends are checked by kind: a series cannot be moved as a book, and the library folder
    // itself is no series.
    EXPECT_EQ(call_command("move_book_project", {{"request", {{"bookPath", (home.library() / "saga").string()}}}}).error(),
              "Not a book project: " + (home.library() / "saga").string());
    EXPECT_EQ(call_command("move_book_project", {{"request", {{"bookPath", (home.library() / "tale-2").string()},
                                                              {"seriesPath", home.library().string()}}}})
                  .error(),
              "Not a series project: " + home.library().string());
}

// Every entry below `root`: its kind, its mode, and its bytes or link target.
std::map<std::string, std::string> tree_listing(const fs::path& root) {
    // A map sorts by path, so the order in which the disk returns entries does not affect a
    // comparison.
    std::map<std::string, std::string> listing;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Looks at the link itself. Following it would record the target's type and hide whether a
        // link was copied as a link.
        const auto status = e.symlink_status();
        // The mode is printed in decimal: read for owner and group, octal 0440, shows as 288, and
        // a copy widened to 0640 would show 416.
        std::string shown = std::to_string(static_cast<int>(status.type())) + " " +
                            std::to_string(static_cast<unsigned>(status.permissions()));
        if (fs::is_symlink(status)) shown += " -> " + fs::read_symlink(e.path()).string();
        else if (fs::is_regular_file(status)) shown += " " + read_file(e.path());
        listing[e.path().lexically_relative(root).string()] = shown;
    }
    return listing;
}

// A book on another disk (a tmpfs here) is copied whole into the library,
// checked, and only then removed; a library disk too full for it leaves the
// book where it was and nothing of it in the library.
TEST(Series, MovingABookFromAnotherDiskCopiesItWhole) {
    LibraryHome home;
    folionest::testing::TempDir dir;
    fs::create_directories(dir / "other");
    // 16 MiB is ample for this book. Only the returned string is compared afterwards, so each
    // finding on the small disk has to be added to it.
    auto across = folionest::testing::run_on_small_tmpfs(dir / "other", 16 << 20, [&]() -> std::string {
        if (!home.create_book("far", "Far", "blank", dir / "other").ok) return "no book";
        const fs::path far = dir / "other" / "far";
        write_file(far / "notes/read-only.md", "kept as it is");
        // Set after the write, since the file is read-only from here on.
        fs::permissions(far / "notes/read-only.md", fs::perms::owner_read | fs::perms::group_read);
        // The target is relative, so after the move the unchanged link text leads to the copied
        // book.md.
        fs::create_symlink("../book.md", far / "notes/link.md");
        fs::create_directories(far / "assets/empty");
        // The length 10 is needed: the text starts with a zero byte, and without a length the
        // string would end there and be empty.
        write_file(far / "assets/bytes.bin", std::string("\0\x01\xff binary", 10));
        const auto before = tree_listing(far);
        auto moved = call_command("move_book_project", {{"request", {{"bookPath", far.string()}}}});
        if (!moved.ok) return moved.error();
        const fs::path placed = home.library() / "far";
        std::string out = moved.json()["book"]["path"] == placed.string() ? "moved" : moved.text;
        if (tree_listing(placed) != before) out += ", copy differs";
        if (fs::exists(far)) out += ", original stays";
        // Neither parent folder may hold anything but the placed book; a working folder or partial
        // copy would be named in the result.
        for (const fs::path& folder : {home.library(), dir / "other"})
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path() != placed) out += ", left " + e.path().string();
        return out;
    });
    // An empty result means the second disk could not be mounted, so the test is skipped. The
    // later run can assert instead, since mounting is known to work by then.
    if (!across) GTEST_SKIP() << "no mount namespace for another disk";
    EXPECT_EQ(*across, "moved");

    ASSERT_TRUE(home.create_book("near", "Near", "blank", dir.path()).ok);
    const fs::path near = dir / "near";
    // 512 KiB cannot fit on the 256 KiB disk mounted below, so the copy has to fail. The bytes
    // vary with i: 0 gives 0, and 1 gives 7919 >> 3 = 989, whose low byte is 221.
    std::string noise(512 * 1024, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
    write_file(near / "assets/noise.bin", noise);
    const auto before = tree_listing(near);
    // The new disk covers the library folder and starts empty, so whatever the loop finds there
    // was left by the failed move.
    auto full = folionest::testing::run_on_small_tmpfs(home.library(), 256 * 1024, [&] {
        auto moved = call_command("move_book_project", {{"request", {{"bookPath", near.string()}}}});
        std::string out = moved.ok ? "moved" : moved.error();
        for (const auto& e : fs::directory_iterator(home.library())) out += ", left " + e.path().string();
        return out;
    });
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, "The disk holding " + home.library().string() +
                         " is full, so the book was not moved. Free some space and try again.");
    // Names, modes, bytes and links of the source are as they were before the attempt.
    EXPECT_EQ(tree_listing(near), before);
}

TEST(ProjectOpen, ValidateAndRename) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    ASSERT_TRUE(create_series(home.library() / "saga", "Saga").ok);
    const auto tale = home.library() / "tale";

    auto valid = call_command("validate_folionest_book_project", {{"projectPath", tale.string()}});
    ASSERT_TRUE(valid.ok) << valid.text;
    EXPECT_EQ(valid.json()["title"], "Tale");
    // The series has a manifest but no book.md, while the loose folder has book.md but no
    // manifest; each lack has its own message.
    EXPECT_EQ(call_command("validate_folionest_book_project", {{"projectPath", (home.library() / "saga").string()}}).error(),
              std::string(kNoBookFileText));
    write_file(home.library() / "loose" / "book.md", "# Loose\n");
    EXPECT_EQ(call_command("validate_folionest_book_project", {{"projectPath", (home.library() / "loose").string()}}).error(),
              std::string(kNoManifestText));

    // Renaming rewrites the title in book.md only. These two files must keep their bytes, and the
    // folder keeps its name, as the reads below still go through `tale`.
    const std::string settings_before = read_file(tale / ".folionest/settings.json");
    const std::string manifest_before = read_file(tale / "folionest.project.json");
    auto renamed = call_command("rename_library_project", {{"request", {{"projectPath", tale.string()}, {"title", " New Name "}}}});
    ASSERT_TRUE(renamed.ok) << renamed.text;
    EXPECT_EQ(renamed.json()["project"]["title"], "New Name");
    EXPECT_NE(read_file(tale / "book.md").find("\n# New Name\n"), std::string::npos);
    EXPECT_EQ(read_file(tale / ".folionest/settings.json"), settings_before);
    EXPECT_EQ(read_file(tale / "folionest.project.json"), manifest_before);

    // The same command serves both kinds; the reply tells which one it found.
    auto series = call_command("rename_library_project",
                               {{"request", {{"projectPath", (home.library() / "saga").string()}, {"title", "Epic"}}}});
    ASSERT_TRUE(series.ok) << series.text;
    EXPECT_EQ(series.json()["project"]["kind"], "series");
    EXPECT_EQ(series.json()["project"]["title"], "Epic");

    EXPECT_EQ(call_command("rename_library_project", {{"request", {{"projectPath", tale.string()}, {"title", "  "}}}}).error(),
              "Title is required.");
    fs::create_directories(home.library() / "empty");
    EXPECT_EQ(call_command("rename_library_project",
                           {{"request", {{"projectPath", (home.library() / "empty").string()}, {"title", "X"}}}})
                  .error(),
              "Not a Folionest book or series project: " + (home.library() / "empty").string());
}

}  // namespace
}  // namespace folionest::project
