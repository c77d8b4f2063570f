/*
 * Calls the layout commands by name with JSON arguments, as the command layer receives them, and
 * checks the shape of each answer. All calls share one book on disk, so the chapter and the PDF
 * must be written before the commands that read them.
 */
#include <gtest/gtest.h>

#include "manuscript/book_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/wrapper_calls.hpp"

using namespace folionest;
using folionest::testing::BookFixture;
using folionest::testing::call_wrapper;

namespace {

// Keeps the keys in the order the object yields them, so a comparison fails on a reordered answer
// as well as on a missing or extra key.
std::vector<std::string> keys_of(const OrderedJson& value) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    return keys;
}

}  // namespace

TEST(LayoutWrappers, SettingsPreviewAndPdfThroughTheCommandLayer) {
    BookFixture book;
    book.put("manuscript/chapter-1.md",
             "---\nunit_type: chapter\ntitle: One\ninclude_in_manuscript: true\n---\n\nWords.\n");
    auto got = call_wrapper("get_book_layout_settings", Json{{"projectPath", book.path()}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(keys_of(*got), (std::vector<std::string>{"settings", "settingsPath"}));

    // Here the request is an array whose places carry the meaning, path first and settings second;
    // the compile and PDF requests are objects with named fields.
    auto saved = call_wrapper("save_book_layout_settings",
                      Json{{"request", Json::array({book.path(), Json{{"trimSizePreset", "5x8"}}})}});
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ((*saved)["settings"]["trimSizePreset"], "5x8");

    auto compiled = call_wrapper("compile_book_preview", Json{{"request", Json{{"projectPath", book.path()}, {"settings", nullptr}}}});
    ASSERT_TRUE(compiled) << compiled.error();
    EXPECT_EQ(keys_of(*compiled), (std::vector<std::string>{"typstPath", "manuscriptCount", "title"}));

    // A null "settings" was accepted above, but leaving the key out is refused.
    auto missing_settings = call_wrapper("compile_book_preview", Json{{"request", Json{{"projectPath", book.path()}}}});
    EXPECT_FALSE(missing_settings);

    book.put("x.pdf", "%PDF");
    auto pdf = call_wrapper("read_pdf_file", Json{{"request", Json{{"path", (book.root() / "x.pdf").string()}}}});
    ASSERT_TRUE(pdf) << pdf.error();
    // Base64 of the four bytes "%PDF": the first three give "JVBE", the last gives "Rg" and two
    // padding signs.
    EXPECT_EQ(*pdf, "JVBERg==");

    // The chapter holds no image a.png, so there is nothing to replace: the call succeeds with
    // null instead of an error.
    auto none = call_wrapper("replace_image_layout_src",
                     Json{{"request", Json::array({book.path(), "manuscript/chapter-1.md", "a.png", "b.png", ""})}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
}
