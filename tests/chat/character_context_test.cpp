// The manuscript context of a character chat on a small book.
#include <gtest/gtest.h>

#include "ai/chat/character_context.hpp"
#include "project/library_fixture.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::chat {
namespace {

using namespace folionest::testing;

// Builds a small book in a temporary folder before a test and checks which manuscript text a
// character chat is given for a chosen moment of the story. The fixture's files differ in order,
// title, encoding and name, so that one book covers sorting, labels, skipped files and empty
// sections. Requests go through the app command with project, moment and source in that order,
// while the order of documents, the excerpt limits and the cutting are also checked by direct
// calls. The limit tests at the end do not use the fixture and write their own input.
struct CharacterContext : ::testing::Test {
    TempDir book;
    void SetUp() override {
        // Without book.md the folder is refused as "Not a book project", as the loose folder in
        // Refusals shows.
        write_file(book / "book.md", "---\ntitle: B\n---\n");
        // The order numbers run against the file names: a.md has 2 and b.md has 1, so sorting by
        // name would fail the test.
        write_file(book / "manuscript/a.md", "---\ntitle: Two\norder: 2\n---\n# Two\n\nBea runs.\n");
        // The heading differs from the title in case and level, yet it is left out of the expected
        // section, as are the blanks around the sentence.
        write_file(book / "manuscript/b.md", "---\ntitle: One\norder: 1\n---\n\n## one\n\n  Ann walks.  \n");
        write_file(book / "manuscript/c.md", "---\ntitle: Three\norder: 3\n---\n# Three\n\n");
        // The byte e9 alone is not valid UTF-8. The document must still be read, with U+FFFD in
        // place of that byte.
        write_file(book / "manuscript/bad.md", "---\ntitle: Bad\norder: 5\n---\nCaf\xe9 noir.\n");
        // Neither interlude has an order number, so both follow the numbered documents. The 10 is
        // written before the 2 to show that numbers in names compare by value; as plain text
        // "interlude-10" would come first.
        write_file(book / "manuscript/interlude-10.md", "---\ntitle: Ten\n---\nLate.\n");
        // A title of blanks counts as no title, so the label falls back to the relative path.
        write_file(book / "manuscript/interlude-2.md", "---\ntitle: \"  \"\n---\nEarly.\n");
        write_file(book / "manuscript/b.notes.md", "Notes on one.\n");
        // Order 0 would put this file first if it were taken for a unit, so a wrong inclusion
        // shows at once. The same holds for the idea under notes/.
        write_file(book / "manuscript/characters-compilation.md", "---\norder: 0\n---\nEveryone.\n");
        write_file(book / "notes/idea.md", "---\norder: 0\n---\nAn idea.\n");
    }
    // An empty project stands for the fixture's book. The request is a plain array, so the
    // position of the three values matters.
    Answer context(const std::string& moment, const std::string& source, const std::string& project = "") {
        return call_command("get_character_chat_manuscript_context",
                            {{"request", Json::array({project.empty() ? book.path().string() : project, moment, source})}});
    }
};

// The sections of b.md and a.md, in reading order with a rule between them. Front matter and title
// headings are gone, and there is no rule after the last section.
constexpr const char* kFirstTwo =
    "path: manuscript/b.md\ntitle: One\n```markdown\nAnn walks.\n```\n\n---\n\n"
    "path: manuscript/a.md\ntitle: Two\n```markdown\nBea runs.\n```";

TEST_F(CharacterContext, DocumentsComeInReadingOrder) {
    auto documents = collect_ordered_manuscript_documents(book.path());
    ASSERT_TRUE(documents);
    std::vector<std::string> paths;
    for (const auto& d : *documents) paths.push_back(d.relativePath);
    // Orders 1, 2, 3 and 5 come first, then the two files without an order. The notes file, the
    // compilation and the idea are absent.
    EXPECT_EQ(paths, (std::vector<std::string>{"manuscript/b.md", "manuscript/a.md", "manuscript/c.md",
                                               "manuscript/bad.md", "manuscript/interlude-2.md",
                                               "manuscript/interlude-10.md"}));
    // The collected markdown is the file as written, front matter included; headings and blanks
    // are removed later, when the sections are built.
    EXPECT_EQ(documents->at(0).markdown, "---\ntitle: One\norder: 1\n---\n\n## one\n\n  Ann walks.  \n");
    EXPECT_EQ(manuscript_document_label(documents->at(4)), "manuscript/interlude-2.md");
}

// A start moment takes the documents before the source, an end moment takes the source as well.
// "current" looks at no source, so even an absolute path passes.
TEST_F(CharacterContext, EachMomentGivesItsSections) {
    struct Case {
        std::string moment, source, label, markdown;
        std::vector<std::string> paths;
    };
    // Nothing precedes b.md, so its start is "start of story" with no text. Blanks around the
    // moment are trimmed and a backslash in the source reads as a slash.
    const std::vector<Case> cases = {
        {"current", "/anything/absolute", "current dossier state", "", {}},
        {"start-of-unit", "manuscript/b.md", "start of story", "", {}},
        {"start-of-unit", "manuscript/c.md", "start of Three", kFirstTwo, {"manuscript/b.md", "manuscript/a.md"}},
        // The third document holds only its title heading and adds nothing.
        {" end-of-unit\t", "manuscript\\c.md", "end of Three", kFirstTwo, {"manuscript/b.md", "manuscript/a.md"}},
        {"end-of-unit", "manuscript/bad.md", "end of Bad",
         std::string(kFirstTwo) + "\n\n---\n\npath: manuscript/bad.md\ntitle: Bad\n```markdown\nCaf\xef\xbf\xbd noir.\n```",
         {"manuscript/b.md", "manuscript/a.md", "manuscript/bad.md"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.moment + " " + c.source);
        Answer answer = context(c.moment, c.source);
        ASSERT_TRUE(answer.ok) << answer.text;
        // These are the first 20 characters of the raw answer. The field order has to be checked
        // here, since a parsed Json sorts its keys.
        EXPECT_EQ(answer.text.substr(0, 20), R"({"storyMomentLabel":)");
        Json result = answer.json();
        EXPECT_EQ(result["storyMomentLabel"], c.label);
        EXPECT_EQ(result["manuscriptContextMarkdown"], c.markdown);
        EXPECT_EQ(result["sourcePaths"], Json(c.paths));
    }
    Json blank = context("end-of-unit", "manuscript/interlude-2.md").json();
    EXPECT_EQ(blank["storyMomentLabel"], "end of manuscript/interlude-2.md");
    // Five documents run up to interlude-2.md, but c.md has no text beyond its heading, so four
    // paths remain.
    EXPECT_EQ(blank["sourcePaths"].size(), 4u);
}

TEST_F(CharacterContext, Refusals) {
    TempDir loose;
    struct Case {
        std::string moment, source, project, error;
    };
    // The source must match a listed path exactly, so "./manuscript/a.md" finds nothing. The unit
    // is looked up before the moment is judged: "later" with a missing file reports the file.
    // Moments are trimmed but keep their case, so "End-of-unit" is unknown.
    const std::vector<Case> cases = {
        {"current", "", loose.path().string(), "Not a book project: " + loose.path().string()},
        {"end-of-unit", "../outside.md", "", "Source path must stay inside the project."},
        {"end-of-unit", "./manuscript/a.md", "", "Manuscript unit not found: ./manuscript/a.md"},
        {"end-of-unit", "manuscript/b.notes.md", "", "Manuscript unit not found: manuscript/b.notes.md"},
        {"end-of-unit", "manuscript/characters-compilation.md", "",
         "Manuscript unit not found: manuscript/characters-compilation.md"},
        {"later", "manuscript/none.md", "", "Manuscript unit not found: manuscript/none.md"},
        {" End-of-unit ", "manuscript/a.md", "", "Unknown character chat moment type: End-of-unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(context(c.moment, c.source, c.project).error(), c.error);
    }
    // An object request needs sourcePath even for "current", which does not use it.
    EXPECT_EQ(call_command("get_character_chat_manuscript_context",
                           {{"request", Json{{"projectPath", book.path().string()}, {"momentType", "current"}}}})
                  .error(),
              "invalid args `request` for command `get_character_chat_manuscript_context`: missing field `sourcePath`");
}

TEST(CharacterContextLimits, ExcerptsShareTheBudget) {
    // The figures agree with 48,000 divided by the count, rounded down and held between 1800 and
    // 6000: 10 gives 4800, 26 gives 1846, and 27 would give 1777 but is raised to 1800.
    const std::vector<std::pair<std::size_t, std::size_t>> limits = {
        {1, 6000}, {8, 6000}, {10, 4800}, {26, 1846}, {27, 1800}, {400, 1800}};
    for (auto [count, limit] : limits) EXPECT_EQ(character_chat_excerpt_limit(count), limit) << count;

    TempDir book;
    write_file(book / "book.md", "---\ntitle: B\n---\n");
    // Three documents allow 6000 characters each. The 7000 letters have no break, so the cut falls
    // exactly at 6000.
    write_file(book / "manuscript/chapter-1.md", "---\ntitle: Long\n---\n" + std::string(7000, 'x'));
    write_file(book / "manuscript/chapter-2.md", "Two.\n");
    write_file(book / "manuscript/chapter-3.md", "Three.\n");
    Answer answer = call_command("get_character_chat_manuscript_context",
                                 {{"request", Json::array({book.path().string(), "end-of-unit", "manuscript/chapter-3.md"})}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string markdown = answer.json()["manuscriptContextMarkdown"];
    EXPECT_TRUE(markdown.starts_with("path: manuscript/chapter-1.md\ntitle: Long\n```markdown\n" +
                                     std::string(6000, 'x') + "\n[truncated]\n```\n\n---\n\n"))
        << markdown.substr(0, 80);
}

// An excerpt ends after the last sentence that fits, else at a word's end;
// only a text with no break at all is cut where the limit falls.
TEST(CharacterContextLimits, ExcerptsEndAtASentenceNeverInsideAWord) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    };
    // In the second case 35 characters end after "Seven", but the cut goes back to the full stop
    // at 29. A closing quotation mark stays with its sentence, also when it takes several bytes.
    // With a limit of 20 the cut would fall inside "stop", so it moves back to "any". Text that
    // fits is trimmed and gets no mark.
    const std::vector<Case> cases = {
        {"  Short.  ", 40, "Short."},
        {"One two three. Four five six. Seven eight", 35, "One two three. Four five six.\n[truncated]"},
        {"He said \"Go.\" Then he left the room quietly", 24, "He said \"Go.\"\n[truncated]"},
        {"Sie sagte \u201eJa.\u201d Dann ging sie fort und kam nie", 28, "Sie sagte \u201eJa.\u201d\n[truncated]"},
        {"Words without any stop at all here", 20, "Words without any\n[truncated]"},
        {std::string(30, 'x'), 10, std::string(10, 'x') + "\n[truncated]"},
        {"\u00e9t\u00e9 \u00e9t\u00e9 \u00e9t\u00e9", 6, "\u00e9t\u00e9\n[truncated]"},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_at_sentence(c.text, c.limit), c.cut) << c.text;
}

}  // namespace
}  // namespace folionest::ai::chat
