/*
 * Checks how an editorial persona's configuration is cleaned, written as Markdown with front
 * matter, read back, and stored in a book. The direct tests come first: value rules, normalising,
 * rendering and parsing. The PersonaCommands fixture then creates a real book and sends load and
 * save requests, where a file in editorial-board goes before one in the older personas folder and
 * a blank configuration means no file. Answers carry the hash of the stored text, or "default"
 * when nothing is stored.
 */
#include "preferences/personas.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/hashing.hpp"
#include "core/json.hpp"
#include "preferences/persona_file.hpp"
#include "support/app_calls.hpp"

namespace folionest::preferences {
namespace {

using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::write_file;

// Gives two configurations one comparable form in which the order of the keys plays no part.
Json as_json(const PersonaConfig& c) { return Json::parse(core::to_compact_json(OrderedJson(c))); }

TEST(PersonaRecord, ValueNormalisers) {
    using Fn = std::string (*)(std::string_view);
    // Choices are trimmed and then matched whole and with their letter case; anything else becomes
    // that field's fallback, so "teenager" is not taken for "teen". Section keys work differently:
    // characters outside ASCII letters, digits, hyphen, underscore and dot are removed, which
    // turns the five letters of "naïve" into "nave".
    const std::vector<std::tuple<Fn, std::string, std::string>> cases = {
        {normalize_reader_age_group, " teen ", "teen"},
        {normalize_reader_age_group, "Teen", "unspecified"},
        {normalize_reader_age_group, "teenager", "unspecified"},
        {normalize_reader_age_group, "older-adult", "older-adult"},
        {normalize_reader_age_group, "older adult", "unspecified"},
        {normalize_reader_sex_gender, "nonbinary", "nonbinary"},
        {normalize_reader_sex_gender, "NonBinary", "unspecified"},
        {normalize_reader_sex_gender, "", "unspecified"},
        {normalize_reader_knowledge_mode, "context-aware", "context-aware"},
        {normalize_reader_knowledge_mode, "partial-manuscript", "partial-manuscript"},
        {normalize_reader_knowledge_mode, "Context-Aware", "blind"},
        {normalize_reader_knowledge_mode, "partial", "blind"},
        {normalize_persona_id, " writing-coach\n", "writing-coach"},
        {normalize_persona_id, "Writing-Coach", "developmental-editor"},
        {normalize_persona_id, "first time reader", "developmental-editor"},
        {normalize_persona_id, "", "developmental-editor"},
        {normalize_prompt_section_key, "Tone & Voice", "ToneVoice"},
        {normalize_prompt_section_key, "  voice_rules-2.1 ", "voice_rules-2.1"},
        {normalize_prompt_section_key, "na\xc3\xafve", "nave"},
        {normalize_prompt_section_key, "!!", ""},
    };
    for (const auto& [fn, in, out] : cases) EXPECT_EQ(fn(in), out) << in;
    EXPECT_EQ(persona_display_name("unknown"), "Developmental Editor");
    EXPECT_EQ(persona_display_name("first-time-reader"), "First-Time Reader");
}

TEST(PersonaRecord, NormalisingAConfiguration) {
    // Built for one persona and normalised as another on purpose: the id passed as the argument
    // wins over the one in the record.
    PersonaConfig raw = default_persona_config("writing-coach");
    // Line ends become LF, spaces at the end of a line go, and the text is trimmed as a whole. The
    // indent of the second line therefore stays, and "  a  " over "  b  " gives "a\n  b".
    raw.promptSections = {{"Tone & Voice", "  a  \r\n  b  \r\n\r\n"}, {"!!", "dropped"}, {"empty", ""}};
    raw.priorities = "  first  \r\n    second  \r\n\r\n";
    raw.reader.readingHabits = "Reads at night.\r\n\r\nSkims dialogue.  ";
    raw.reader.ageGroup = " adult ";
    const PersonaConfig config = normalize_persona_config("continuity-editor", raw);
    EXPECT_EQ(config.personaId, "continuity-editor");
    // "!!" leaves no key and its section is dropped, but a section with a usable key is kept even
    // when its body is empty.
    EXPECT_EQ(config.promptSections, (std::map<std::string, std::string>{{"ToneVoice", "a\n  b"}, {"empty", ""}}));
    EXPECT_EQ(config.priorities, "first\n    second");
    EXPECT_EQ(config.reader.readingHabits, "Reads at night.\n\nSkims dialogue.");
    EXPECT_EQ(config.reader.ageGroup, "adult");
    // Normalising a second time changes nothing, so a stored configuration can go through it again
    // on each save.
    EXPECT_EQ(as_json(normalize_persona_config("continuity-editor", config)), as_json(config));
    for (const char* id : {"developmental-editor", "first-time-reader", "writing-coach"}) {
        const PersonaConfig blank = default_persona_config(id);
        EXPECT_TRUE(is_blank_persona_config(blank));
        EXPECT_EQ(as_json(normalize_persona_config(id, blank)), as_json(blank));
    }
    PersonaConfig withEmptySection = default_persona_config("writing-coach");
    withEmptySection.promptSections["x"] = "";
    // An empty section still counts as content, so saving this configuration would not be treated
    // as a delete.
    EXPECT_FALSE(is_blank_persona_config(withEmptySection));
}

TEST(PersonaFile, RenderAndParseBack) {
    const std::string coach = render_persona_config_markdown(default_persona_config("writing-coach"));
    EXPECT_EQ(coach,
              "---\ntype: persona_config\npersona_id: writing-coach\nage_group: unspecified\n"
              "sex_gender: unspecified\nknowledge_mode: blind\n---\n\n# Writing Coach\n\n"
              "## Priorities\n\n\n## Avoid\n\n\n## Feedback Style\n\n\n## Output Format Notes\n\n\n"
              "## Extra Instructions\n\n\n");
    // Ten line ends up to the first section, then five empty sections of three each.
    EXPECT_EQ(std::count(coach.begin(), coach.end(), '\n'), 25);

    PersonaConfig reader = default_persona_config("first-time-reader");
    // Given out of order to show the sorting by character code: "Zeta" comes first since capitals
    // precede small letters, then "a-b", "a_b" and "alpha", because the hyphen precedes the
    // underscore and the underscore precedes "l".
    reader.promptSections = {{"alpha", "lower"}, {"Zeta", "upper"}, {"a_b", "2"}, {"a-b", "1"}};
    reader.priorities = "Pace\nand stakes";
    reader.outputFormatNotes = "Bullets";
    reader.extraInstructions = "None";
    // Filled by position, so the values must follow the order in which the reader's fields are
    // declared.
    reader.reader = {"teen", "Fifteen", "custom", "Says they/them", "Reads at night", "Low", "High", "Soft", "partial-manuscript"};
    const std::string text = render_persona_config_markdown(reader);
    EXPECT_LT(text.find("### Zeta"), text.find("### a-b"));
    EXPECT_LT(text.find("### a-b"), text.find("### a_b"));
    EXPECT_LT(text.find("### a_b"), text.find("### alpha"));
    EXPECT_LT(text.find("## Output Format Notes"), text.find("## Extra Instructions"));
    EXPECT_EQ(as_json(parse_persona_config_markdown("first-time-reader", text)), as_json(reader));

    // Other personas never keep the reader's descriptions in their file.
    PersonaConfig editor = reader;
    editor.personaId = "developmental-editor";
    const PersonaConfig back =
        parse_persona_config_markdown("developmental-editor", render_persona_config_markdown(editor));
    EXPECT_EQ(back.reader.ageDescription, "");
    // The age group survives because it is written to the front matter for each persona, unlike
    // the description.
    EXPECT_EQ(back.reader.ageGroup, "teen");
    EXPECT_EQ(back.priorities, "Pace\nand stakes");
}

TEST(PersonaFile, HandWrittenFiles) {
    // Each oddity here has a matching check below: a front matter key given three times, an id
    // that disagrees with the argument, text before the first section heading, headings in the
    // wrong case or without a space, and a section that appears twice.
    const std::string text =
        "---\nage_group:\nage_group: child\nage_group: teen\npersona_id: writing-coach\nknowledge_mode: Blind\n---\n"
        "# Anything\n\n## Prompt Sections\n\nstray text\n### Tone & Voice\nWarm.\n#### not a heading\n"
        "### !!\nlost\n\n## priorities\nwrong case\n##Avoid\nno space\n"
        "## Feedback Style\nfirst\n## Feedback Style\nsecond\n";
    const PersonaConfig config = parse_persona_config_markdown("continuity-editor", text);
    EXPECT_EQ(config.personaId, "continuity-editor");
    // The empty first value is passed over and "child", the first one with content, is used; the
    // later "teen" is ignored.
    EXPECT_EQ(config.reader.ageGroup, "child");
    EXPECT_EQ(config.reader.knowledgeMode, "blind");
    // Four hashes do not start a section, so that line belongs to the body. The stray line has no
    // section to go to, and "!!" has no usable key, so both are lost.
    EXPECT_EQ(config.promptSections, (std::map<std::string, std::string>{{"ToneVoice", "Warm.\n#### not a heading"}}));
    EXPECT_EQ(config.priorities, "");
    EXPECT_EQ(config.avoid, "");
    // The first of two sections with the same heading counts.
    EXPECT_EQ(config.feedbackStyle, "first");

    // A file from a Windows editor, or with a byte-order mark, keeps its front matter.
    for (const std::string start : {"---\r\nage_group: teen\r\n---\r\n", "\xEF\xBB\xBF---\nage_group: teen\n---\n"}) {
        // The body has Windows line ends for both starts, and no carriage return may be left in
        // the value.
        const PersonaConfig windows = parse_persona_config_markdown("writing-coach", start + "## Avoid\r\nClichés\r\n");
        EXPECT_EQ(windows.reader.ageGroup, "teen");
        EXPECT_EQ(windows.avoid, "Clichés");
    }
    // One space before the line end changes the hash, so it covers the text as written and not its
    // cleaned form.
    EXPECT_NE(persona_config_hash("## Avoid\nx\n"), persona_config_hash("## Avoid\nx \n"));
    EXPECT_EQ(persona_config_hash(""), "cbf29ce484222325");
}

// Gives each test its own library with one book, and wraps the two commands so that the tests deal
// with ids and configurations.
class PersonaCommands : public ::testing::Test {
protected:
    LibraryHome home;
    std::filesystem::path book;
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test continues without
        // its book.
        ASSERT_TRUE(home.create_book("tale", "Tale").ok);
        book = home.library() / "tale";
    }
    folionest::testing::Answer load(const std::string& id) {
        return call_command("load_persona_config", {{"request", {{"projectPath", book.string()}, {"personaId", id}}}});
    }
    folionest::testing::Answer save(const PersonaConfig& config) {
        return call_command("save_persona_config",
                            {{"request", {{"projectPath", book.string()}, {"config", as_json(config)}}}});
    }
};

TEST_F(PersonaCommands, DefaultSaveLoadAndBlankDelete) {
    // Loading a persona that has no file answers with the rendered defaults and creates nothing in
    // the book. The hash is the word "default" and not a hash of that Markdown.
    auto fresh = load("writing-coach").json();
    EXPECT_EQ(fresh["exists"], false);
    EXPECT_EQ(fresh["configHash"], "default");
    EXPECT_EQ(fresh["relativePath"], "editorial-board/writing-coach.md");
    EXPECT_EQ(fresh["markdown"], render_persona_config_markdown(default_persona_config("writing-coach")));
    EXPECT_FALSE(std::filesystem::exists(book / "editorial-board"));

    PersonaConfig config = default_persona_config("writing-coach");
    config.priorities = "  Voice first \r\n";
    auto saved = save(config);
    ASSERT_TRUE(saved.ok) << saved.text;
    const Json s = saved.json();
    const auto file = book / "editorial-board" / "writing-coach.md";
    EXPECT_EQ(s["exists"], true);
    EXPECT_EQ(s["config"]["priorities"], "Voice first");
    EXPECT_EQ(read_file(file), s["markdown"].get<std::string>());
    EXPECT_EQ(s["configHash"], core::fnv1a_hex(read_file(file)));
    // The save answer is complete: a load straight afterwards returns the same object.
    EXPECT_EQ(load("writing-coach").json(), s);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(book / "editorial-board"), {}), 1);

    // A blank save must delete the copy in the older folder too. Otherwise the next load would
    // fall back to it and the old text would return after the user had cleared it.
    write_file(book / "personas" / "writing-coach.md", "## Avoid\nold\n");
    auto blank = save(default_persona_config("writing-coach")).json();
    EXPECT_EQ(blank["exists"], false);
    EXPECT_EQ(blank["configHash"], "default");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(book / "personas" / "writing-coach.md"));
    EXPECT_EQ(load("writing-coach").json()["exists"], false);
}

// Whatever a field holds comes back from the file unchanged, lines that read
// as headings of any level included; the hash is the stored text's.
TEST_F(PersonaCommands, FieldLinesThatLookLikeHeadingsSurviveSaveAndLoad) {
    PersonaConfig config = default_persona_config("first-time-reader");
    config.priorities = "Keep this.\n# Not the title\n## Avoid\n  ### Reading Habits\nand the rest";
    // After the C++ escapes these lines start with one and two real backslashes. They must come
    // back with the same number, so backslashes already in the text have to be told apart from
    // those the file format may add.
    config.avoid = "\\## written by hand\n\\\\# two backslashes\n#hashtag stays";
    config.extraInstructions = "## Extra Instructions\nlast";
    // The body must stay under the single key "Tone"; read as headings, these lines would open a
    // section "Voice" and end the prompt sections.
    config.promptSections = {{"Tone", "Warm.\n### Voice\nstill Tone\n## Priorities\nend"}};
    config.reader.readingHabits = "# a\n## b\n### c";
    auto saved = save(config);
    ASSERT_TRUE(saved.ok) << saved.text;
    const Json s = saved.json();
    // Compared with the configuration as sent, which shows that normalising did not alter these
    // lines either.
    EXPECT_EQ(s["config"], as_json(config));
    auto loaded = load("first-time-reader");
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.json(), s);
    EXPECT_EQ(s["configHash"], core::fnv1a_hex(read_file(book / "editorial-board/first-time-reader.md")));
}

TEST_F(PersonaCommands, OlderFolderUnknownIdsAndInvisibleContent) {
    write_file(book / "personas" / "continuity-editor.md", "## Avoid\nRetcons\n");
    auto older = load("continuity-editor").json();
    EXPECT_EQ(older["relativePath"], "personas/continuity-editor.md");
    EXPECT_EQ(older["config"]["avoid"], "Retcons");
    // The hash is taken from the short file as found, not from a full rendering of it.
    EXPECT_EQ(older["configHash"], core::fnv1a_hex("## Avoid\nRetcons\n"));

    PersonaConfig changed = default_persona_config("continuity-editor");
    changed.avoid = "Dates";
    ASSERT_TRUE(save(changed).ok);
    EXPECT_EQ(load("continuity-editor").json()["relativePath"], "editorial-board/continuity-editor.md");
    // A save with content writes the new file and leaves the older one, which from then on is
    // hidden by it.
    EXPECT_TRUE(std::filesystem::exists(book / "personas" / "continuity-editor.md"));

    // An unknown id, or one in other letter case, is the developmental editor.
    PersonaConfig other = default_persona_config("x");
    other.personaId = "Writing-Coach";
    // This field is not written for the developmental editor, so the file ends up without content
    // although the configuration was not blank.
    other.reader.readingHabits = "Only for the first-time reader";
    auto saved = save(other).json();
    EXPECT_EQ(saved["relativePath"], "editorial-board/developmental-editor.md");
    // Whether to store or delete is decided from the configuration and not from the rendered text,
    // so a file exists here even though it reads back as blank.
    EXPECT_EQ(saved["exists"], true);
    auto loaded = load("nobody").json();
    // "nobody" is unknown as well and leads to the same developmental editor file.
    EXPECT_EQ(loaded["configHash"], saved["configHash"]);
    EXPECT_EQ(loaded["config"]["reader"]["readingHabits"], "");
    EXPECT_TRUE(is_blank_persona_config(parse_persona_config_markdown("developmental-editor", loaded["markdown"].get<std::string>())));
}

TEST_F(PersonaCommands, RequestsThatDoNotDecode) {
    Json config = as_json(default_persona_config("writing-coach"));
    // The prompt sections may be missing from a request, but the priorities may not.
    config.erase("promptSections");
    EXPECT_TRUE(call_command("save_persona_config", {{"request", {{"projectPath", book.string()}, {"config", config}}}}).ok);
    config.erase("priorities");
    EXPECT_EQ(call_command("save_persona_config", {{"request", {{"projectPath", book.string()}, {"config", config}}}}).error(),
              "invalid args `request` for command `save_persona_config`: missing field `priorities`");
    // A request may also be an array by position, and then its length must match the two fields.
    EXPECT_EQ(call_command("load_persona_config", {{"request", Json::array({book.string()})}}).error(),
              "invalid args `request` for command `load_persona_config`: invalid length 1, expected struct "
              "PersonaConfigRequest with 2 elements");
    // The library folder contains books but is not one itself, so the path is refused.
    auto notABook = call_command("load_persona_config",
                                 {{"request", {{"projectPath", home.library().string()}, {"personaId", "x"}}}});
    EXPECT_TRUE(notABook.error().starts_with("Not a book project: ")) << notABook.error();
}

}  // namespace
}  // namespace folionest::preferences
