/*
 * Tests the commands that delete a project's asset or copy one out to the user's Desktop or
 * Downloads folder. Each test builds a temporary project, sends a reference through run and checks
 * both the answer and the files on disk. References may carry Markdown dressing such as angle
 * brackets or a size after a bar, and they must resolve to a place inside the project. Exports
 * also depend on the home folder and the XDG user folder settings, so those tests put a ScopedHome
 * in place before running a command.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "project/assets.hpp"
#include "project/library_fixture.hpp"

namespace folionest::project {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::read_file;
using folionest::testing::ScopedHome;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// The downloads command names its argument differently from the other two. The string_view makes
// this a comparison of text; two plain char pointers would be compared by address.
Answer run(const char* command, const fs::path& project, const std::string& ref) {
    const char* key = std::string_view(command) == "export_project_file_to_downloads" ? "relativePath" : "assetRef";
    return call_command(command, {{"request", {{"projectPath", project.string()}, {key, ref}}}});
}

// Letters become lower case, a run of other characters becomes one hyphen, and folders are
// dropped. In the first case the space and bracket before Final give a single hyphen and the
// closing bracket leaves none before the extension. A name with nothing usable left becomes asset.
TEST(Assets, FileNames) {
    EXPECT_EQ(asset_file_name("My Cover (Final).PNG"), "my-cover-final.png");
    EXPECT_EQ(asset_file_name(".png"), "png");
    EXPECT_EQ(asset_file_name("!!!.???"), "asset");
    EXPECT_EQ(asset_file_name("dir/Cover.JPG"), "cover.jpg");
}

TEST(Assets, DeleteWithSidecarAndQuietCases) {
    TempDir project;
    write_file(project / "assets/images/generated/cover-1.png", "png");
    write_file(project / "assets/images/generated/cover-1.prompt.md", "prompt");
    write_file(project / "assets/images/cover art.png", "png");
    fs::create_directories(project / "assets/folder");
    // References that name no deletable local file succeed and do nothing: an empty target once
    // the dressing is removed, a remote, data or asset scheme in any letter case, a missing file,
    // or a folder.
    for (const char* quiet : {"", "<>", "|caption", "HTTPS://x/y.png", "Data:image/png", "asset:x",
                              "assets/none.png", "assets/folder"})
        EXPECT_EQ(run("delete_project_asset", project.path(), quiet).text, "null") << quiet;

    // The prompt file beside the image goes with it; its name is the image's with .png replaced by
    // .prompt.md.
    ASSERT_EQ(run("delete_project_asset", project.path(), "assets/images/generated/cover-1.png").text, "null");
    EXPECT_FALSE(fs::exists(project / "assets/images/generated/cover-1.png"));
    EXPECT_FALSE(fs::exists(project / "assets/images/generated/cover-1.prompt.md"));
    // Outer spaces, the angle brackets and the |300 suffix are removed, but the space inside the
    // file name stays.
    ASSERT_EQ(run("delete_project_asset", project.path(), " <assets/images/cover art.png>|300 ").text, "null");
    EXPECT_FALSE(fs::exists(project / "assets/images/cover art.png"));

    // Leaving the project is an error, unlike the quiet cases above.
    EXPECT_EQ(run("delete_project_asset", project.path(), "../outside.png").error(),
              "Asset path must stay inside the project.");
}

// Project files and anything under a dot folder are refused, and assets/.hidden shows that the dot
// folder may sit at any depth.
TEST(Assets, DeleteRefusesTheProjectsOwnFiles) {
    TempDir project;
    for (const char* own : {"book.md", "series.md", "folionest.project.json", ".git/config",
                            ".folionest/settings.json", "assets/.hidden/x.png"}) {
        // The file must exist, or the refusal could not be told from the quiet answer for a
        // missing file.
        write_file(project / own, "keep");
        auto answer = run("delete_project_asset", project.path(), own);
        EXPECT_EQ(answer.error(), std::string("This project file cannot be deleted: ") + own);
        EXPECT_EQ(read_file(project / own), "keep");
    }
}

// The path of the link lies inside the project while its target does not, so a check of the path
// text alone would let it through. Deleting and exporting word the refusal differently.
TEST(Assets, LinksLeavingTheProjectAreRefused) {
    TempDir project, outside;
    write_file(outside.path() / "secret.png", "secret");
    fs::create_directories(project / "assets");
    fs::create_symlink(outside.path() / "secret.png", project / "assets/link.png");
    EXPECT_EQ(run("delete_project_asset", project.path(), "assets/link.png").error(),
              "Asset path must stay inside the project.");
    EXPECT_EQ(read_file(outside.path() / "secret.png"), "secret");
    // Keeps the export away from the real Desktop of whoever runs the tests.
    ScopedHome home;
    fs::create_directories(home.path() / "Desktop");
    EXPECT_EQ(run("export_project_asset_to_desktop", project.path(), "assets/link.png").error(),
              "Image path must stay inside the project.");
}

TEST(Assets, ExportsToDesktopAndDownloads) {
    ScopedHome home;
    TempDir project;
    write_file(project / "assets/images/My Cover.PNG", "picture");
    write_file(project / "exports/Book Proof.pdf", "pdf");

    // A new account has no Desktop folder yet: it is made, as the Downloads folder below.
    auto first = run("export_project_asset_to_desktop", project.path(), "assets/images/My Cover.PNG");
    // A name already taken is not overwritten: the second copy gets -2 before the extension.
    auto second = run("export_project_asset_to_desktop", project.path(), "assets/images/My Cover.PNG");
    ASSERT_TRUE(first.ok && second.ok) << first.text << second.text;
    EXPECT_EQ(first.json()["desktopPath"], (home.path() / "Desktop/my-cover.png").string());
    EXPECT_EQ(second.json()["desktopPath"], (home.path() / "Desktop/my-cover-2.png").string());
    EXPECT_EQ(read_file(home.path() / "Desktop/my-cover-2.png"), "picture");
    // Exporting copies, so the original stays in the project under its own name.
    EXPECT_EQ(read_file(project / "assets/images/My Cover.PNG"), "picture");

    auto pdf = run("export_project_file_to_downloads", project.path(), "exports/Book Proof.pdf");
    ASSERT_TRUE(pdf.ok) << pdf.text;
    // A new account has no Downloads folder yet: it is made.
    EXPECT_EQ(pdf.json()["downloadsPath"], (home.path() / "Downloads/book-proof.pdf").string());
    EXPECT_EQ(read_file(home.path() / "Downloads/book-proof.pdf"), "pdf");

    // The messages say image or file depending on the command, and they show the reference after
    // its angle brackets are removed.
    EXPECT_EQ(run("export_project_asset_to_desktop", project.path(), "assets/images/none.png").error(),
              "Image file not found: assets/images/none.png");
    EXPECT_EQ(run("export_project_file_to_downloads", project.path(), "<missing.pdf>").error(),
              "File not found: missing.pdf");
    EXPECT_EQ(run("export_project_asset_to_desktop", project.path(), "https://x/y.png").error(),
              "Only local project images can be downloaded.");
    EXPECT_EQ(run("export_project_file_to_downloads", project.path(), "").error(),
              "Only local project files can be downloaded.");
    EXPECT_EQ(run("export_project_file_to_downloads", project.path(), "../x.pdf").error(),
              "File path must stay inside the project.");
}

TEST(Assets, CopiesGoToTheFoldersUserDirsNames) {
    // One setting for user-dirs.dirs and the folders, relative to home, where the two copies
    // should land.
    struct Case {
        const char* line;
        const char* downloads;  // under the home folder; null for the absolute path below
        // An empty text stands for the home folder itself; null again means the absolute path.
        const char* desktop;
    };
    TempDir elsewhere;
    const std::string absolute = (elsewhere.path() / "Incoming").string();
    // The rows cover a plain entry, spaces around the name and the equals sign, a commented entry
    // that must not count, a Desktop entry that leaves Downloads alone, the home folder itself,
    // and last an absolute path for both.
    const Case cases[] = {
        {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"", "Téléchargements", "Desktop"},
        {"  XDG_DOWNLOAD_DIR = \"$HOME/Mail/Files\"", "Mail/Files", "Desktop"},
        {"# XDG_DOWNLOAD_DIR=\"$HOME/Old\"", "Downloads", "Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", "Downloads", "Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOME\"", "Downloads", ""},
        {nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // A fresh home for each row keeps earlier settings and copies out, which could otherwise
        // change the folder or add a number to the name.
        ScopedHome home;
        TempDir project;
        write_file(project / "exports/proof.pdf", "pdf");
        write_file(project / "assets/images/cover.png", "picture");
        // The last row writes both entries with the same absolute folder. The two exports have
        // different names, so they do not collide there.
        const std::string line =
            c.line ? c.line : "XDG_DOWNLOAD_DIR=\"" + absolute + "\"\nXDG_DESKTOP_DIR=\"" + absolute + "\"";
        write_file(home.path() / ".config/user-dirs.dirs", "# written by xdg-user-dirs-update\n" + line + "\n");
        auto pdf = run("export_project_file_to_downloads", project.path(), "exports/proof.pdf");
        ASSERT_TRUE(pdf.ok) << line << ": " << pdf.text;
        const fs::path downloads = c.downloads ? home.path() / c.downloads : fs::path(absolute);
        EXPECT_EQ(pdf.json()["downloadsPath"], (downloads / "proof.pdf").string()) << line;
        EXPECT_EQ(read_file(downloads / "proof.pdf"), "pdf") << line;
        auto cover = run("export_project_asset_to_desktop", project.path(), "assets/images/cover.png");
        ASSERT_TRUE(cover.ok) << line << ": " << cover.text;
        const fs::path desktop = c.desktop ? home.path() / c.desktop : fs::path(absolute);
        EXPECT_EQ(cover.json()["desktopPath"], (desktop / "cover.png").string()) << line;
        EXPECT_EQ(read_file(desktop / "cover.png"), "picture") << line;
    }
}

TEST(Assets, DownloadsFollowXdgConfigHome) {
    ScopedHome home;
    TempDir config, project;
    write_file(project / "exports/proof.pdf", "pdf");
    // The file sits directly in the configured folder, with no .config level between. $HOME inside
    // it still means the home folder, not this one.
    write_file(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    auto pdf = run("export_project_file_to_downloads", project.path(), "exports/proof.pdf");
    ASSERT_TRUE(pdf.ok) << pdf.text;
    EXPECT_EQ(pdf.json()["downloadsPath"], (home.path() / "Fetched/proof.pdf").string());
}

}  // namespace
}  // namespace folionest::project
