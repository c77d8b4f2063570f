/*
 * Pins down what normalising, saving and reading a book's layout settings do with the JSON they
 * are given. Normalising is tested without files: odd values go in and the text of the result is
 * compared. Saving has to write that normalised record into the book's .folionest folder, and
 * reading has to give the file's own JSON back, or the defaults when there is no file or it does
 * not parse. Tests that touch the disk make their own BookFixture, so no state passes between
 * them.
 */
#include <gtest/gtest.h>

#include "layout/settings.hpp"
#include "manuscript/book_fixture.hpp"

namespace folionest::layout {
namespace {

using testing::BookFixture;

// The value at group/key of a normalised record.
struct NormaliseCase {
    const char* input;
    const char* group;  // empty: top level
    const char* key;
    // JSON text as dump() writes it, so strings keep their quotes and 12.0 differs from 12;
    // "<absent>" means the key must not be there.
    const char* expected;
};

TEST(LayoutSettingsTest, NormalisesEachRuleAsTheTableSays) {
    // Numbers may come as text, but the whole text must be one: "12.5" is kept while "12pt" falls
    // back to 11.0. An indent that is missing or no number counts as 0.0, yet -1 gives 0.25, so
    // the two failures end differently. The main matter's first page loses its fraction and is at
    // least 1: 3.7 gives 3.0 and 0.5 gives 1.0. The trim size is stricter, as a height of "8"
    // turns the whole customTrimSize to null.
    const NormaliseCase cases[] = {
        {R"({"typography":{"fontSizePt":"12.5"}})", "typography", "fontSizePt", "12.5"},
        {R"({"typography":{"fontSizePt":"12pt"}})", "typography", "fontSizePt", "11.0"},
        {R"({"typography":{"fontSizePt":0}})", "typography", "fontSizePt", "11.0"},
        {R"({"typography":{"fontSizePt":-3}})", "typography", "fontSizePt", "11.0"},
        {R"({"typography":{"fontSizePt":12}})", "typography", "fontSizePt", "12.0"},
        {R"({"typography":{"paragraphIndentIn":-1}})", "typography", "paragraphIndentIn", "0.25"},
        {R"({"typography":{}})", "typography", "paragraphIndentIn", "0.0"},
        {R"({"typography":{"paragraphIndentIn":null}})", "typography", "paragraphIndentIn", "0.0"},
        {R"({"typography":{"paragraphIndentIn":true}})", "typography", "paragraphIndentIn", "0.0"},
        {R"({"typography":{"paragraphIndentIn":"abc"}})", "typography", "paragraphIndentIn", "0.0"},
        {R"({"pageNumbers":{"startMainMatterAt":3.7}})", "pageNumbers", "startMainMatterAt", "3.0"},
        {R"({"pageNumbers":{"startMainMatterAt":0.5}})", "pageNumbers", "startMainMatterAt", "1.0"},
        {R"({"pageNumbers":{"startMainMatterAt":-2}})", "pageNumbers", "startMainMatterAt", "1.0"},
        {R"({"pageNumbers":{"startMainMatterAt":"5"}})", "pageNumbers", "startMainMatterAt", "5.0"},
        {R"({"typography":{"textAlign":"Justify"}})", "typography", "textAlign", R"("justify")"},
        {R"({"typography":{"textAlign":" left"}})", "typography", "textAlign", R"("justify")"},
        {R"({"typography":{"textAlign":"left"}})", "typography", "textAlign", R"("left")"},
        {R"({"sceneBreak":{"style":"none"}})", "sceneBreak", "style", R"("asterism")"},
        {R"({"trimSizePreset":"custom","customTrimSize":{"width":5,"height":"8"}})", "", "customTrimSize", "null"},
        {R"({"trimSizePreset":"custom"})", "", "trimSizePreset", R"("custom")"},
        {R"({"customTrimSize":{"width":150,"height":220,"unit":"cm","x":1}})", "", "customTrimSize",
         R"({"height":220.0,"unit":"in","width":150.0})"},
        {R"({"customTrimSize":{"width":0,"height":9}})", "", "customTrimSize", "null"},
        {R"({"margins":"wide"})", "", "margins",
         R"({"bottom":0.75,"inside":0.75,"outside":0.75,"top":0.75,"unit":"in"})"},
        {R"({"margins":{"top":1,"color":"red","unit":"mm"}})", "", "margins",
         R"({"bottom":0.75,"inside":0.75,"outside":0.75,"top":1.0,"unit":"mm"})"},
        {R"({"tableOfContents":{"title":""}})", "tableOfContents", "title", R"("Contents")"},
        {R"({"tableOfContents":{"title":"  "}})", "tableOfContents", "title", R"("  ")"},
        {R"({"pageNumbers":{"enabled":"false"}})", "pageNumbers", "enabled", "true"},
        {R"({"pageNumbers":{"enabled":false}})", "pageNumbers", "enabled", "false"},
        // Not finite: the default, as the page is typeset with it.
        {R"({"typography":{"lineHeight":"inf"}})", "typography", "lineHeight", "1.45"},
        {R"({"typography":{"fontSizePt":"Infinity"}})", "typography", "fontSizePt", "11.0"},
        {R"({"typography":{"paragraphSpacingPt":"inf"}})", "typography", "paragraphSpacingPt", "0.0"},
        {R"({"chapters":{"spacingAfterPt":"+INF"}})", "chapters", "spacingAfterPt", "18.0"},
        {R"({"pageNumbers":{"startMainMatterAt":"inf"}})", "pageNumbers", "startMainMatterAt", "1.0"},
        {R"({"typography":{"lineHeight":"NaN"}})", "typography", "lineHeight", "1.45"},
        {R"({"theme":"dark"})", "", "theme", "<absent>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Json out = normalize_book_layout_settings(Json::parse(c.input));
        const Json& holder = *c.group ? out.at(c.group) : out;
        // No dumped value can be mistaken for this marker, since a dumped string starts with a
        // quotation mark. std::string is needed to compare the characters and not the pointers.
        if (std::string(c.expected) == "<absent>") {
            EXPECT_FALSE(holder.contains(c.key));
        } else {
            // at() needs the key to be there, so a missing one ends the test here, along with the
            // cases after it.
            ASSERT_TRUE(holder.contains(c.key));
            EXPECT_EQ(holder.at(c.key).dump(), c.expected);
        }
    }
}

TEST(LayoutSettingsTest, NullEmptyAndArrayInputsGiveDefaultsWithTheirFallbacks) {
    Json expected = default_book_layout_settings();
    expected["customTrimSize"] = nullptr;
    expected["pageNumbers"]["startMainMatterAt"] = 1.0;
    // The default here is false, but a missing flag reads as true; the next test shows that a
    // false that is given stays false.
    expected["pageNumbers"]["frontMatterRoman"] = true;
    expected["runningHeaders"]["enabled"] = true;
    // A missing length counts as zero, which is a valid length, so it does not bring the default
    // back.
    for (const char* key : {"paragraphIndentIn", "paragraphSpacingPt"}) expected["typography"][key] = 0.0;
    for (const char* key : {"spacingBeforePt", "spacingAfterPt"}) expected["chapters"][key] = 0.0;
    for (const char* key : {"titleSpacingPt", "entrySpacingPt", "indentPt"}) expected["tableOfContents"][key] = 0.0;
    expected["export"]["bleedIn"] = 0.0;
    // An array has no keys to read, so its elements are dropped and it ends up like an empty
    // object.
    for (const char* input : {"null", "{}", "[1,2]"}) {
        SCOPED_TRACE(input);
        EXPECT_EQ(normalize_book_layout_settings(Json::parse(input)).dump(), expected.dump());
    }
}

TEST(LayoutSettingsTest, DefaultsNormaliseToThemselvesAndNormalisingIsStable) {
    const Json defaults = default_book_layout_settings();
    EXPECT_FALSE(defaults.contains("customTrimSize"));
    // The default is the whole number 1 and normalising turns it into 1.0, which is why the
    // expected record below has to replace it.
    EXPECT_EQ(defaults["pageNumbers"]["startMainMatterAt"].dump(), "1");
    Json once = normalize_book_layout_settings(defaults);
    Json expected = defaults;
    expected["customTrimSize"] = nullptr;
    expected["pageNumbers"]["startMainMatterAt"] = 1.0;
    EXPECT_EQ(once.dump(), expected.dump());
    EXPECT_FALSE(once["pageNumbers"]["frontMatterRoman"].get<bool>());
    // A second pass must change nothing, or a record would drift each time it is read, normalised
    // and saved.
    EXPECT_EQ(normalize_book_layout_settings(once).dump(), once.dump());
}

TEST(LayoutSettingsTest, SavedFileIsPrettySortedAndByteStable) {
    BookFixture book;
    // Only one setting is given; the checks below find the full record in the file, so saving
    // normalises first.
    auto saved = save_book_layout_settings({book.path(), Json::parse(R"({"trimSizePreset":"a5"})")});
    ASSERT_TRUE(saved) << saved.error();
    const std::string text = book.get(".folionest/layout-settings.json");
    EXPECT_EQ(saved->settingsPath, (book.root() / ".folionest/layout-settings.json").string());
    // Keys are sorted and indented by two spaces, so "chapters" opens the file and
    // "trimSizePreset" stands just before "typography".
    EXPECT_TRUE(text.starts_with("{\n  \"chapters\": {\n    \"dropCapFirstParagraph\": false,\n"));
    EXPECT_NE(text.find("\n  \"customTrimSize\": null,\n"), std::string::npos);
    EXPECT_NE(text.find("\n    \"fontSizePt\": 11.0,\n"), std::string::npos);
    EXPECT_NE(text.find("\n  \"trimSizePreset\": \"a5\",\n  \"typography\": {\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("\n  }\n}"));
    // Saving the returned settings again must give the same bytes, so an unchanged record leaves
    // no difference in the file.
    ASSERT_TRUE(save_book_layout_settings({book.path(), saved->settings}));
    EXPECT_EQ(book.get(".folionest/layout-settings.json"), text);

    auto read = get_book_layout_settings(book.path());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->settings, saved->settings);
}

TEST(LayoutSettingsTest, ReadingGivesDefaultsForMissingOrBrokenFilesAndOtherShapesAsTheyAre) {
    BookFixture book;
    auto missing = get_book_layout_settings(book.path());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->settings, default_book_layout_settings());
    EXPECT_FALSE(book.has(".folionest/layout-settings.json"));

    book.put(".folionest/layout-settings.json", "{\"margins\": ");
    auto broken = get_book_layout_settings(book.path());
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->settings, default_book_layout_settings());
    EXPECT_EQ(book.get(".folionest/layout-settings.json"), "{\"margins\": ");

    // A book received from elsewhere may hold anything: nesting deep enough
    // to exhaust the stack is refused with a sentence.
    book.put(".folionest/layout-settings.json", "{\"margins\":" + std::string(100000, '[') + "}");
    EXPECT_EQ(get_book_layout_settings(book.path()).error(),
              "The layout settings file " + book.path() + "/.folionest/layout-settings.json is nested too deeply to read.");

    // This parses, so it comes back as it stands: reading does not normalise, and a caller must be
    // ready for an array here.
    book.put(".folionest/layout-settings.json", "[1, {\"theme\": 2}]");
    auto other = get_book_layout_settings(book.path());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->settings.dump(), "[1,{\"theme\":2}]");

    // A path that is no directory is an error, unlike a missing settings file in a real book,
    // which gives defaults.
    EXPECT_EQ(get_book_layout_settings(book.path() + "/nope").error(),
              "Project path is not a directory: " + book.path() + "/nope");
    EXPECT_FALSE(save_book_layout_settings({book.path() + "/nope", nullptr}));
}

}  // namespace
}  // namespace folionest::layout
