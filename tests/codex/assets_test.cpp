/*
 * Checks importing a picture into a project: which folder and file name the copy gets, and which
 * requests are turned down with which message. A fixture holds two temporary directories, one as
 * the project and one as the place pictures come from, so a copy can be told from its source. The
 * accepted imports share one project, so each sees the files left by earlier ones and the order of
 * steps decides the numbered names. Refusals are compared by exact text, and the project is then
 * checked for leftover output.
 */
#include <gtest/gtest.h>

#include "codex/assets.hpp"
#include "support/temp_dir.hpp"

using namespace folionest;
using namespace folionest::codex;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {

// The bytes are never a real image: the default is the three letters PNG, and such files still
// import, so no case depends on decoding a picture.
struct Fixture {
    TempDir project, pictures;
    std::string source(const std::string& name, const std::string& bytes = "PNG") {
        write_file(pictures / name, bytes);
        return (pictures / name).string();
    }
    // Fills the request by position: project, type, entry path, entry name, source file. Path and
    // name have the same type, so swapping those fields in the request would still compile and
    // only show up as wrong folders.
    std::expected<ImportedAssetResult, std::string> codex(const std::string& type, std::optional<std::string> path,
                                                          std::optional<std::string> name, const std::string& src) {
        return import_codex_asset({project.path().string(), type, std::move(path), std::move(name), src});
    }
};

}  // namespace

TEST(CodexAssets, FolderAndFileNames) {
    Fixture f;
    const std::string photo = f.source("My Photo.JPG", "jpeg bytes");
    struct Case {
        const char* type;
        std::optional<std::string> path, name;
        std::string source;
        const char* want;
    };
    // The folder comes from the entry path's file name if there is a path, else from the name,
    // else from the singular of the type. A path that cleans to nothing does not fall back to the
    // name: "!!!.md" with "Old Harbour" gives "location". A blank path counts as none, so "Lamp
    // Guild" is used. A picture name that cleans to nothing becomes "asset".
    const Case cases[] = {
        {"\titems ", std::nullopt, std::nullopt, photo, "assets/images/items/item/my-photo.jpg"},
        {"locations", std::nullopt, "Old Harbour!", photo, "assets/images/locations/old-harbour/my-photo.jpg"},
        {"locations", "codex/locations/!!!.md", "Old Harbour", photo, "assets/images/locations/location/my-photo.jpg"},
        {"characters", "codex\\characters\\Mira Vale.md", std::nullopt, photo,
         "assets/images/characters/mira-vale/my-photo.jpg"},
        {"organizations", "  ", "Lamp Guild", photo, "assets/images/organizations/lamp-guild/my-photo.jpg"},
        {"items", std::nullopt, "", f.source("README"), "assets/images/items/item/readme"},
        {"items", std::nullopt, std::nullopt, f.source("(!!).PNG"), "assets/images/items/item/asset.png"},
    };
    // Every row must lead to a different file, because the rows share one project and a repeated
    // target would come back with a number added.
    for (const Case& c : cases) {
        auto r = f.codex(c.type, c.path, c.name, c.source);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->relativePath, c.want);
        EXPECT_EQ(r->resolvedPath, (f.project.path() / c.want).string());
    }
    EXPECT_EQ(read_file(f.project / "assets/images/items/item/my-photo.jpg"), "jpeg bytes");
    EXPECT_TRUE(std::filesystem::exists(photo));  // the source stays

    // The same picture again takes the next free names.
    for (const char* want : {"assets/images/items/item/my-photo-2.jpg", "assets/images/items/item/my-photo-3.jpg"}) {
        // The first row of the table already took my-photo.jpg in this folder, so numbering starts
        // at 2.
        auto r = f.codex("items", std::nullopt, std::nullopt, photo);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->relativePath, want);
    }
    EXPECT_EQ(read_file(f.project / "assets/images/items/item/my-photo.jpg"), "jpeg bytes");

    auto character = import_character_asset({f.project.path().string(), "codex/characters/elena-marsh.md", photo});
    ASSERT_TRUE(character) << character.error();
    EXPECT_EQ(character->relativePath, "assets/images/characters/elena-marsh/my-photo.jpg");
    // With a trailing slash the last folder stands for the entry; "!!!" cleans to nothing, so the
    // singular "character" is used.
    auto folder_form = import_character_asset({f.project.path().string(), "codex/characters/!!!/", photo});
    ASSERT_TRUE(folder_form) << folder_form.error();
    EXPECT_EQ(folder_form->relativePath, "assets/images/characters/character/my-photo.jpg");
}

TEST(CodexAssets, Refusals) {
    Fixture f;
    const std::string photo = f.source("p.png");
    const std::string project = f.project.path().string();
    const std::string missing = (f.pictures / "gone.png").string();
    const std::string folder = f.pictures.path().string();
    const std::string only = "Images are only supported for characters, locations, organizations, and items.";
    // Some rows carry two faults to pin the order of checks: "Characters" with a missing picture
    // reports the picture, and only with a real one reports the type. Types are matched in lower
    // case and plural, so "character" is refused too. A directory given as the picture counts as
    // not found.
    const std::pair<ImportCodexAssetRequest, std::string> codex_cases[] = {
        {{(f.project / "nope").string(), "items", std::nullopt, std::nullopt, photo},
         "Project path is not a directory: " + (f.project / "nope").string()},
        {{project, "Characters", std::nullopt, std::nullopt, missing}, "Image file not found: " + missing},
        {{project, "items", std::nullopt, std::nullopt, folder}, "Image file not found: " + folder},
        {{project, "character", std::nullopt, std::nullopt, photo}, only},
        {{project, "Characters", std::nullopt, std::nullopt, photo}, only},
        {{project, "style", std::nullopt, std::nullopt, photo}, only},
        {{project, "items", "../x.md", std::nullopt, photo}, "Entry path must stay inside the project."},
        {{project, "items", "/abs/x.md", std::nullopt, photo}, "Entry path must stay inside the project."},
    };
    for (const auto& [request, message] : codex_cases) {
        auto r = import_codex_asset(request);
        ASSERT_FALSE(r) << request.entryType;
        EXPECT_EQ(r.error(), message);
    }
    // Here the entry path is checked before the picture: both rows name a missing file, yet
    // "../elena.md" reports the path.
    const std::pair<ImportCharacterAssetRequest, std::string> character_cases[] = {
        {{project, "../elena.md", missing}, "Character path must stay inside the project."},
        {{project, "codex/characters/elena.md", missing}, "Image file not found: " + missing},
    };
    for (const auto& [request, message] : character_cases) {
        auto r = import_character_asset(request);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), message);
    }
    EXPECT_FALSE(std::filesystem::exists(f.project / "assets"));  // nothing written before a refusal
}
