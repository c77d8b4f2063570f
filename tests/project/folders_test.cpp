/*
 * Holds the folder and path rules of a project to fixed answers. Some tests work on real temporary
 * directories, others feed plain path strings to the classifiers and touch no disk. The last test
 * compares the classifiers with simple reference versions in namespace plain, over the paths built
 * by tricky_paths, so a changed rule has to be changed in plain as well.
 */
#include "project/folders.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::project;
using folionest::testing::TempDir;
using folionest::testing::write_file;

TEST(MetadataFolders, CreatedOnceAndIdempotent) {
    TempDir dir;
    ASSERT_TRUE(ensure_metadata_folders(dir.path()));
    for (const char* f : {".folionest", ".folionest/snapshots", ".folionest/trash", ".folionest/logs",
                          "research/attachments"})
        EXPECT_TRUE(fs::is_directory(dir / f)) << f;
    EXPECT_FALSE(fs::exists(dir / ".folionest/research"));
    EXPECT_TRUE(ensure_metadata_folders(dir.path()));
    TempDir other;
    ASSERT_TRUE(ensure_metadata_folder(other / "new/book"));
    EXPECT_TRUE(fs::is_directory(other / "new/book/.folionest"));
    write_file(other / "file", "x");
    EXPECT_EQ(ensure_metadata_folder(other / "file").error(), "Not a directory (os error 20)");
}

TEST(RemoveEmptyGeneratedFolders, RemovesOnlyEmptyFolders) {
    TempDir dir;
    fs::create_directories(dir / "state/chapters");
    fs::create_directories(dir / "state/characters");
    fs::create_directories(dir / "timeline");
    // state holds nothing but two empty folders and becomes empty once they are gone, so removal
    // has to work from the inside out.
    ASSERT_TRUE(remove_empty_generated_folders(dir.path()));
    EXPECT_FALSE(fs::exists(dir / "state"));
    EXPECT_FALSE(fs::exists(dir / "timeline"));

    // Anything inside stays, generated-looking files included.
    write_file(dir / "state/chapters/c1.md", "kept");
    fs::create_directories(dir / "state/characters");
    write_file(dir / "timeline/events.yml", "kept");
    ASSERT_TRUE(remove_empty_generated_folders(dir.path()));
    EXPECT_TRUE(fs::exists(dir / "state/chapters/c1.md"));
    EXPECT_FALSE(fs::exists(dir / "state/characters"));
    EXPECT_TRUE(fs::exists(dir / "timeline/events.yml"));

    // A linked folder is not followed, and a file named like a folder stays.
    TempDir other;
    fs::create_directories(other / "target");
    // The target is empty on purpose: code that looked through the link would take state for an
    // empty folder and remove it.
    fs::create_directory_symlink(other / "target", other / "state");
    write_file(other / "timeline", "x");
    ASSERT_TRUE(remove_empty_generated_folders(other.path()));
    EXPECT_TRUE(fs::is_symlink(other / "state"));
    EXPECT_TRUE(fs::is_regular_file(other / "timeline"));
    EXPECT_TRUE(remove_empty_generated_folders(dir / "nothing-here"));
}

TEST(WalkFolderFiles, FindsExactNamesOutsideHiddenFolders) {
    TempDir dir;
    // Two of these six files match. Hidden folders at either depth, node_modules and the capital
    // in Cover.png rule out the rest.
    for (const char* f : {"assets/images/cover.png", "notes/cover.png", ".folionest/cover.png",
                          "node_modules/cover.png", "Cover.png", "assets/.hidden/cover.png"})
        write_file(dir / f, "x");
    fs::create_directories(dir / "folder/cover.png");
    auto found = walk_folder_files(dir.path(), "cover.png").value();
    // Comparing whole vectors fixes the order as well: assets comes before notes, whatever order
    // the directory is stored in.
    EXPECT_EQ(found, (std::vector<fs::path>{dir / "assets/images/cover.png", dir / "notes/cover.png"}));
    EXPECT_TRUE(walk_folder_files(dir / "missing", "cover.png").value().empty());
}

TEST(WalkFolderFiles, DoesNotFollowLinkedFoldersButFollowsALinkedRoot) {
    TempDir dir, outside;
    write_file(outside / "cover.png", "x");
    fs::create_directories(dir / "p");
    fs::create_directory_symlink(outside.path(), dir / "p/linked");
    // The link is judged by its place: below the root p it is not entered, but given as the root
    // it is opened and its file is found.
    EXPECT_TRUE(walk_folder_files(dir / "p", "cover.png").value().empty());
    EXPECT_EQ(walk_folder_files(dir / "p/linked", "cover.png").value().size(), 1u);
}

TEST(WalkFolderFiles, UnreadableFolderEndsWithTheWalkError) {
    TempDir dir;
    write_file(dir / "locked/a.png", "x");
    folionest::testing::give_to_nobody(dir.path());
    fs::permissions(dir / "locked", fs::perms::none);
    // Permission bits do not hold back root, so the walk runs under another user. The lambda folds
    // both outcomes into one string: found, or the error text.
    auto answer = folionest::testing::run_as_nobody([&] {
        auto result = walk_folder_files(dir.path(), "a.png");
        return result ? std::string("found") : result.error();
    });
    // Access comes back before the skip and the comparison, so the folder is usable however the
    // test ends.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(*answer, "IO error for operation on " + (dir / "locked").string() + ": Permission denied (os error 13)");
}

TEST(SkipRule, HiddenAndNodeModulesButNeverTheRoot) {
    EXPECT_TRUE(is_skipped_walk_entry("/p/.git", "/p"));
    EXPECT_TRUE(is_skipped_walk_entry("/p/a/node_modules", "/p"));
    // A project may itself lie in a hidden folder; skipping the root by its name would leave
    // nothing to walk.
    EXPECT_FALSE(is_skipped_walk_entry("/p/.hidden", "/p/.hidden"));
    EXPECT_FALSE(is_skipped_walk_entry("/p/a.md", "/p"));
    // The name starts with a byte that is not valid UTF-8, and the check must still answer instead
    // of failing on it.
    EXPECT_FALSE(is_skipped_walk_entry("/p/\xFF.x", "/p"));
}

TEST(ShelfMarker, OnlyARegularFile) {
    TempDir dir;
    EXPECT_FALSE(has_shelf_marker(dir.path()));
    fs::create_directories(dir / ".folionest/shelf.json");
    EXPECT_FALSE(has_shelf_marker(dir.path()));
    fs::remove(dir / ".folionest/shelf.json");
    write_file(dir / ".folionest/shelf.json", "{}");
    EXPECT_TRUE(has_shelf_marker(dir.path()));
}

TEST(PathClassifiers, Table) {
    EXPECT_TRUE(is_markdown_file("chapter.MD"));
    EXPECT_TRUE(is_markdown_file("a/page.mdx"));
    EXPECT_FALSE(is_markdown_file("notes.markdown"));
    EXPECT_FALSE(is_markdown_file(".md"));
    EXPECT_FALSE(is_markdown_file("folder"));

    // The cut is at the last slash, and a name without one gives no value rather than an empty
    // string.
    EXPECT_EQ(parent_relative_path("a/b/c.md"), "a/b");
    EXPECT_EQ(parent_relative_path("a/"), "a");
    EXPECT_FALSE(parent_relative_path("c.md"));

    // Folder names match as whole segments: booknotes/ contains notes/, but no slash stands before
    // it. The match may start further down the path.
    EXPECT_FALSE(path_in_folder("booknotes/a.md", "notes"));
    EXPECT_TRUE(path_in_folder("x/notes/a.md", "notes"));
    EXPECT_TRUE(path_in_folder("notes", "notes"));

    // Counts the folders between base and file. The base itself and a path outside it also give 0,
    // so 0 does not prove that a path is inside.
    EXPECT_EQ(path_depth_below("/p/manuscript/a.md", "/p/manuscript"), 0u);
    EXPECT_EQ(path_depth_below("/p/manuscript/act-1/a.md", "/p/manuscript"), 1u);
    EXPECT_EQ(path_depth_below("/p/manuscript", "/p/manuscript"), 0u);
    EXPECT_EQ(path_depth_below("/q/a.md", "/p"), 0u);

    EXPECT_TRUE(is_beat_sheet_path("manuscript/act-1/Chapter-1.Beat-Sheet.md"));
    EXPECT_TRUE(is_beat_sheet_path("beat-sheet.md"));
    EXPECT_TRUE(is_chapter_notes_path("manuscript/act-1/chapter-1.notes.md"));
    EXPECT_FALSE(is_chapter_notes_path("notes/chapter-1.notes.md"));
    EXPECT_TRUE(is_manuscript_path("Books/b1/a.md"));
    EXPECT_TRUE(is_notes_path("Notes/a.md"));
    for (const char* s : {"state/x.md", "images/cover.prompt.md", "a/b.state.md", "STATE/y.md"})
        EXPECT_TRUE(is_support_file(s)) << s;
    EXPECT_FALSE(is_support_file("a/state/x.md"));
}

TEST(IsNoteDocument, Table) {
    // unit_note has an empty unit_type, so the type must come from unitType. cap is refused for
    // its capital, as the value is compared with case.
    const FrontMatterEntries none, note = {{"type", "note"}}, chapter = {{"type", "chapter"}},
                                   unit_note = {{"unit_type", ""}, {"unitType", "note"}}, cap = {{"type", "Note"}};
    EXPECT_TRUE(is_note_document("manuscript/act-1/notes/idea.md", none));
    EXPECT_TRUE(is_note_document("codex/x.md", note));
    EXPECT_TRUE(is_note_document("codex/x.md", unit_note));
    EXPECT_FALSE(is_note_document("codex/x.md", cap));
    EXPECT_FALSE(is_note_document("manuscript/chapter-1.md", chapter));
    // A notes folder outweighs a declared chapter type. In the three checks below, beat sheets,
    // support files and chapter notes are no notes even when their type says so.
    EXPECT_TRUE(is_note_document("notes/a.md", chapter));
    EXPECT_FALSE(is_note_document("manuscript/beat-sheet.md", note));
    EXPECT_FALSE(is_note_document("state/x.md", note));
    EXPECT_FALSE(is_note_document("manuscript/a.notes.md", note));
}

TEST(CodexFolderOfPath, Table) {
    // Leading ./ parts and an optional codex/ are passed over, the answer is lower case, and
    // people stands for characters.
    EXPECT_EQ(codex_folder_of_path("./codex/Characters/ann.md"), "characters");
    EXPECT_EQ(codex_folder_of_path("././people/ann.md"), "characters");
    EXPECT_EQ(codex_folder_of_path("style/voice.md"), "style");
    EXPECT_EQ(codex_folder_of_path("codex/events/e.md"), "events");
    EXPECT_FALSE(codex_folder_of_path("codex/ann.md"));
    EXPECT_FALSE(codex_folder_of_path("manuscript/characters/a.md"));
    EXPECT_EQ(project_root_names(), (std::array<std::string_view, 4>{"manuscript", "codex", "assets", "exports"}));
}

namespace {

// The rules as first written, on a lower-cased copy of the path.
namespace plain {
using folionest::core::ascii_lower;
// The slash added to folder ends the match at a segment border, so notesbook/a.md is not in notes.
// An empty folder makes head a lone slash, which matches an empty path, a leading slash or a
// double slash, but not a/b.md.
bool in_folder(std::string_view path, std::string_view folder) {
    const std::string head = std::string(folder) + "/";
    return path == folder || path.starts_with(head) || path.find("/" + head) != std::string_view::npos;
}
std::string name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
bool manuscript(std::string_view path) {
    const std::string lower = ascii_lower(path);
    return in_folder(lower, "manuscript") || in_folder(lower, "books") || in_folder(lower, "scenes");
}
bool beat_sheet(std::string_view path) {
    const std::string name = name_of(path);
    return name == "beat-sheet.md" || name.ends_with(".beat-sheet.md");
}
bool chapter_notes(std::string_view path) {
    const std::string name = name_of(path);
    return manuscript(path) && (name == "notes.md" || name.ends_with(".notes.md"));
}
bool support(std::string_view path) {
    const std::string lower = ascii_lower(path);
    return lower.starts_with("state/") || lower.ends_with(".prompt.md") || lower.ends_with(".state.md");
}
// Each leading ./ is dropped first, so ././people/b.md becomes people/b.md and gives characters.
// The slash in head keeps codex/itemsx/a.md from matching items.
std::optional<std::string> codex(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    const std::string lower = ascii_lower(path);
    for (std::string_view folder : kCodexTypeFolders) {
        const std::string head = std::string(folder) + "/";
        if (lower.starts_with("codex/" + head) || lower.starts_with(head)) return std::string(folder);
    }
    if (lower.starts_with("people/")) return std::string("characters");
    return std::nullopt;
}
}  // namespace plain

// Folder and file names in mixed case, beyond ASCII and next to the words
// the rules look for, put together up to two folders deep.
std::vector<std::string> tricky_paths() {
    const std::vector<std::string> folders = {"manuscript", "MANUSCRIPT", "Books", "scenes", "manuscripts", "notes",
                                              "Act.Notes", "state", "codex", "Characters", "people", "é", "ÉTAT",
                                              "", ".", "codex/items", "CODEX/Style"};
    const std::vector<std::string> files = {"notes.md", "Notes.MD", "ch-1.notes.md", "beat-sheet.md",
                                            "Act-1.Beat-Sheet.md", "ch.prompt.md", "a.STATE.md", "café.md",
                                            "ÉTÉ.md", "chapter-1.md", "manuscript", "notes", "x.beat-sheet.mdx"};
    std::vector<std::string> paths = {"", "/", "//", "manuscript/", "/manuscript/x.md", "a//books/b.md",
                                      "./characters/a.md", "././people/b.md", "./codex/events", "codex/itemsx/a.md"};
    for (const auto& file : files) {
        paths.push_back(file);
        // Each file name stands alone, below one of 17 folders and below two: 1 + 17 + 289 = 307
        // paths, times 13 names is 3991, plus the ten above. The empty folder name yields leading
        // and double slashes.
        for (const auto& a : folders) {
            paths.push_back(a + "/" + file);
            for (const auto& b : folders) paths.push_back(a + "/" + b + "/" + file);
        }
    }
    return paths;
}

}  // namespace

// The rules compare without making lower-case copies; they must answer as the
// copies did for every path.
TEST(PathClassifiers, AnswerAsOnTheLowerCasedPath) {
    for (const std::string& path : tricky_paths()) {
        EXPECT_EQ(is_manuscript_path(path), plain::manuscript(path)) << path;
        EXPECT_EQ(is_notes_path(path), plain::in_folder(plain::ascii_lower(path), "notes")) << path;
        EXPECT_EQ(is_beat_sheet_path(path), plain::beat_sheet(path)) << path;
        EXPECT_EQ(is_chapter_notes_path(path), plain::chapter_notes(path)) << path;
        EXPECT_EQ(is_support_file(path), plain::support(path)) << path;
        EXPECT_EQ(codex_folder_of_path(path), plain::codex(path)) << path;
        EXPECT_EQ(is_markdown_file(path), is_markdown_name(fs::path(path).filename().native())) << path;
        // path_in_folder minds case, so neither side is lower-cased here: Books matches
        // Books/notes.md but not a//books/b.md.
        for (std::string_view folder : {"notes", "Books", "codex/items", ""})
            EXPECT_EQ(path_in_folder(path, folder), plain::in_folder(path, folder)) << path << " in " << folder;
    }
}
