/*
 * Checks the helpers that turn text from outside into paths: finding the library under the home
 * folder, resolving a project or book folder, keeping relative paths inside it, and tidying link
 * targets and titles. Resolving looks at the disk, so those tests build real folders, while the
 * checks on relative paths work on text that need not exist. Error messages are compared in full,
 * including which form of the path they quote.
 */
#include "project/paths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

using namespace folionest::project;
using folionest::testing::ScopedHome;
using folionest::testing::ScopedUnsetEnv;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {
// Changes the working folder for the whole process and puts it back when the scope ends, even if
// an ASSERT leaves the test early.
struct CwdGuard {
    // The old folder is saved in the initialiser, which runs before the body moves away from it.
    explicit CwdGuard(const fs::path& to) : old(fs::current_path()) { fs::current_path(to); }
    ~CwdGuard() { fs::current_path(old); }
    fs::path old;
};
}  // namespace

TEST(LibraryFolder, LivesUnderTheHomeFolder) {
    {
        // All four variables are cleared so that no other one can supply a home once HOME names a
        // folder that does not exist.
        ScopedUnsetEnv env({"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"});
        TempDir dir;
        ::setenv("HOME", (dir.path() / "missing").c_str(), 1);
        EXPECT_EQ(default_library_folder().error(), "Could not locate the home folder.");
        EXPECT_EQ(library_wastebasket_folder().error(), "Could not locate the home folder.");
    }
    ScopedHome home;
    EXPECT_EQ(default_library_folder().value(), home.path() / "Documents" / "Folionest");
    EXPECT_EQ(library_wastebasket_folder().value(), home.path() / "Documents" / "Folionest" / ".folionest" / "wastebasket");
}

TEST(ResolveProjectPath, ResolvesFoldersAndNamesTheAbsolutePathOnFailure) {
    TempDir dir;
    write_file(dir / "book/book.md", "# B\n");
    write_file(dir / "note.txt", "x");
    fs::create_directories(dir / "book/manuscript/act-1");
    fs::create_symlink(dir / "book", dir / "link");

    EXPECT_EQ(resolve_project_path((dir / "book").string()).value(), dir / "book");
    // A link resolves to the folder it points to, so both spellings give the same project path.
    EXPECT_EQ(resolve_project_path((dir / "link").string()).value(), dir / "book");
    EXPECT_EQ(resolve_project_path((dir / "note.txt").string()).error(),
              "Project path is not a directory: " + (dir / "note.txt").string());
    EXPECT_EQ(resolve_project_path((dir / "missing").string()).error(),
              "Project path is not a directory: " + (dir / "missing").string());

    // The search climbs from the given folder to the nearest parent with a book.md. For "plain"
    // below there is none on the way up, and that is an error.
    EXPECT_EQ(resolve_book_root((dir / "book/manuscript/act-1").string()).value(), dir / "book");
    fs::create_directories(dir / "plain");
    EXPECT_EQ(resolve_book_root((dir / "plain").string()).error(), "Not a book project: " + (dir / "plain").string());
}

// The working folder of the program is no folder the writer chose, even when
// it holds a book.
TEST(ResolveProjectPath, RefusesEmptyAndRelativePaths) {
    TempDir dir;
    write_file(dir / "book.md", "# B\n");
    write_file(dir / "book/book.md", "# B\n");
    // Declared after the TempDir, so it is destroyed first and the process has left the folder
    // before that is removed.
    CwdGuard cwd(dir.path());
    EXPECT_EQ(resolve_project_path("").error(), "Project path is empty.");
    EXPECT_EQ(resolve_project_path("  ").error(), "Project path is empty.");
    // "book" does exist in the working folder and holds a book, so the refusal comes from the form
    // of the path.
    EXPECT_EQ(resolve_project_path("book").error(), "Project path must be a full path (one that starts with \"/\"), not \"book\".");
    EXPECT_EQ(resolve_book_root("./book").error(), "Project path must be a full path (one that starts with \"/\"), not \"./book\".");
    // Without a home folder the tilde cannot be expanded, and the text then counts as a relative
    // path.
    ScopedUnsetEnv env({"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"});
    EXPECT_EQ(resolve_project_path("~/book").error(), "Project path must be a full path (one that starts with \"/\"), not \"~/book\".");
}

TEST(ResolveBookRoot, ReportsTheTextAsSentIncludingTilde) {
    ScopedHome home;
    fs::create_directories(home.path() / "series");
    write_file(home.path() / "series/series.md", "x");
    // The folder was found through the tilde, or the message would say that it is not a directory;
    // the text quoted is still the one that was sent.
    EXPECT_EQ(resolve_book_root("~/series").error(), "Not a book project: ~/series");
}

TEST(ValidateRelativePath, AcceptsInsidePathsUnchangedAndRefusesEscapes) {
    // Only a whole ".." part counts as climbing, so "a..b" passes. The text comes back as given,
    // with its backslash and doubled slash.
    for (std::string_view ok : {"manuscript/act-1/chapter-1.md", "./notes/a.md", "a//b.md", "", "a\\b.md", "a..b/c.md"})
        EXPECT_EQ(validate_relative_path(ok, "Document path").value(), ok) << ok;
    // "a/.." would end at the project folder itself and is refused too: no ".." part is weighed
    // against the depth before it. Drive letters and leading backslashes are refused on every
    // platform.
    for (std::string_view bad : {"../x.md", "a/../../x.md", "a\\..\\x.md", "/x.md", "\\x.md", "C:x.md", "C:\\x.md",
                                 "\\\\?\\C:\\x", "\\\\server\\share\\x", "..", "a/.."})
        EXPECT_EQ(validate_relative_path(bad, "Document path").error(), "Document path must stay inside the project.")
            << bad;
    EXPECT_EQ(validate_relative_path("../a", "Trash file path").error(), "Trash file path must stay inside the project.");
}

TEST(ValidateRelativePath, EntryTargetsMustNameSomethingInside) {
    // Split at either slash, each of these has nothing but empty and "." parts; ".//." gives ".",
    // "" and ".".
    for (std::string_view itself : {"", ".", "./", ".//.", "\\", "./."})
        EXPECT_TRUE(names_folder_itself(itself)) << itself;
    // The plain check above accepts an empty path; this stricter one does not, since an entry to
    // move or restore must be something within the project.
    EXPECT_EQ(validate_entry_relative_path("", "Item path").error(),
              "Item path must name a file or folder inside the project.");
    EXPECT_EQ(validate_entry_relative_path("./.", "Restore file path").error(),
              "Restore file path must name a file or folder inside the project.");
    EXPECT_EQ(validate_entry_relative_path("../a", "Item path").error(), "Item path must stay inside the project.");
    EXPECT_EQ(validate_entry_relative_path("notes/a.md", "Item path").value(), "notes/a.md");
}

TEST(LiesInside, ComparesWholeParts) {
    struct Case { const char* path; const char* root; bool inside; };
    // "/bookish" begins with the letters of "/book" but is another folder, which a plain prefix
    // test would miss. The root counts as inside itself.
    for (const Case& c : {Case{"/book/a/b.md", "/book", true}, Case{"/book", "/book", true},
                          Case{"/bookish/a.md", "/book", false}, Case{"/book", "/book/a", false},
                          Case{"/other/book", "/book", false}})
        EXPECT_EQ(lies_inside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST(JoinRelative, TurnsBackslashesIntoSeparators) {
    EXPECT_EQ(join_relative("/p", "manuscript\\act-1\\a.md"), fs::path("/p/manuscript/act-1/a.md"));
    // Joining an fs::path with an empty one would give "/p/", which does not compare equal to
    // "/p".
    EXPECT_EQ(join_relative("/p", ""), fs::path("/p"));
    EXPECT_EQ(forward_slashes("a\\b/c"), "a/b/c");
}

TEST(LinkTargets, CleanAndClassify) {
    // The part from the bar on is dropped, then the outer spaces and angle brackets; the space
    // inside the name stays.
    EXPECT_EQ(clean_link_target("  <assets/a b.png> | Caption "), "assets/a b.png");
    EXPECT_EQ(clean_link_target("<<x>>"), "x");
    EXPECT_EQ(clean_link_target(""), "");
    EXPECT_TRUE(is_external_asset_ref("HTTPS://example.com/a.png"));
    for (std::string_view ext : {"http://x", "data:image/png", "blob:1", "Asset:x"}) EXPECT_TRUE(is_external_asset_ref(ext));
    EXPECT_FALSE(is_external_asset_ref("assets/images/a.png"));
    EXPECT_FALSE(is_external_asset_ref(""));
}

TEST(RequireTitle, TrimsUnicodeWhiteSpace) {
    // A no-break space here and an em space below: trimming ASCII white space alone would leave
    // both, and the second title would not count as empty.
    EXPECT_EQ(require_title("  Winter\u00a0").value(), "Winter");
    EXPECT_EQ(require_title(" \t\u2003").error(), "Title is required.");
}
