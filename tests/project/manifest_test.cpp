/*
 * Follows the project manifest from its JSON text to the file on disk: the exact layout written,
 * what the parser accepts, how it words a refusal, and which parsed values validation still turns
 * down. Later tests build a manifest by scanning a temporary project, append a document to a
 * stored one and rewrite its paths. Many cases start from sample(), and the parser cases edit its
 * formatted text through with(), so they rely on the member order and spacing that the layout test
 * pins.
 */
#include "project/manifest.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::project;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {
// A valid manifest with awkward values on purpose. The title holds quotes, a tab, a non-ASCII
// letter and a slash, so every round trip exercises escaping, and the negative sort order shows
// that the field is signed. Assets stay empty to cover the empty list.
FolionestProjectManifest sample() {
    FolionestProjectManifest m;
    m.app = "Folionest";
    m.projectId = "p1";
    m.title = "Say \"Hi\"\tcaf\u00e9/x";
    m.createdAt = "2025-01-01T00:00:00Z";
    m.updatedAt = "2025-01-02T00:00:00Z";
    m.manuscriptRoot = "manuscript";
    m.codexRoot = "codex";
    m.assetsRoot = "assets";
    m.exportsRoot = "exports";
    m.internalRoot = ".folionest";
    m.documents = {{"d1", "chapter", "manuscript/a.md", "A", "draft", -5, "c", "u"}};
    m.settings = {"chapter", true, false};
    return m;
}

// Replaces the first match only, so `from` must be specific: "title": "Say picks the project's
// title and not the document's. It must also match the pretty layout's spacing. If it is not
// found, the expectation fails and replace() then throws out_of_range, so a layout change cannot
// turn a case into a test of unedited text.
std::string with(const std::string& from, const std::string& to) {
    std::string text = format_project_manifest(sample());
    const std::size_t p = text.find(from);
    EXPECT_NE(p, std::string::npos) << from;
    return text.replace(p, from.size(), to);
}

const char* kNewer =
    "This project was created by a newer version of Folionest. Please update Folionest before opening it here.";
}  // namespace

TEST(ManifestFormat, PrettyLayoutExactly) {
    FolionestProjectManifest m = sample();
    // A second document brings in the comma between array elements and a positive sort order.
    m.documents.push_back({"d2", "note", "notes/b.md", "B", "final", 2000, "c", "u"});
    const std::string text = format_project_manifest(m);
    // The text is compared byte for byte: two-space indents, the accented letter and the slash
    // written unescaped, an empty array kept on one line, and a newline after the closing brace.
    EXPECT_EQ(text,
              "{\n"
              "  \"schemaVersion\": 1,\n"
              "  \"app\": \"Folionest\",\n"
              "  \"projectId\": \"p1\",\n"
              "  \"title\": \"Say \\\"Hi\\\"\\tcaf\u00e9/x\",\n"
              "  \"createdAt\": \"2025-01-01T00:00:00Z\",\n"
              "  \"updatedAt\": \"2025-01-02T00:00:00Z\",\n"
              "  \"manuscriptRoot\": \"manuscript\",\n"
              "  \"codexRoot\": \"codex\",\n"
              "  \"assetsRoot\": \"assets\",\n"
              "  \"exportsRoot\": \"exports\",\n"
              "  \"internalRoot\": \".folionest\",\n"
              "  \"documents\": [\n"
              "    {\n"
              "      \"id\": \"d1\",\n"
              "      \"type\": \"chapter\",\n"
              "      \"path\": \"manuscript/a.md\",\n"
              "      \"title\": \"A\",\n"
              "      \"status\": \"draft\",\n"
              "      \"sortOrder\": -5,\n"
              "      \"createdAt\": \"c\",\n"
              "      \"updatedAt\": \"u\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"d2\",\n"
              "      \"type\": \"note\",\n"
              "      \"path\": \"notes/b.md\",\n"
              "      \"title\": \"B\",\n"
              "      \"status\": \"final\",\n"
              "      \"sortOrder\": 2000,\n"
              "      \"createdAt\": \"c\",\n"
              "      \"updatedAt\": \"u\"\n"
              "    }\n"
              "  ],\n"
              "  \"assets\": [],\n"
              "  \"settings\": {\n"
              "    \"defaultDocumentType\": \"chapter\",\n"
              "    \"enableSnapshots\": true,\n"
              "    \"enableGitIntegration\": false\n"
              "  }\n"
              "}\n");
    EXPECT_EQ(parse_project_manifest(text).value(), m);
    m.title = std::string("ctl\x01\x1f\b\f\r\n\\", 10);
    EXPECT_NE(format_project_manifest(m).find("\"ctl\\u0001\\u001f\\b\\f\\r\\n\\\\\""), std::string::npos);
    EXPECT_EQ(parse_project_manifest(format_project_manifest(m)).value(), m);
}

TEST(ManifestFormat, CompactFormMatchesTheCommandEncoding) {
    const auto m = sample();
    const std::string compact = format_project_manifest_compact(m);
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_TRUE(compact.starts_with("{\"schemaVersion\":1,\"app\":\"Folionest\",\"projectId\":\"p1\""));
    folionest::OrderedJson j = m;
    // The compact writer and the generic JSON conversion must agree byte for byte, so a field
    // added to one has to be added to the other in the same position.
    EXPECT_EQ(folionest::core::to_compact_json(j), compact);
}

TEST(ManifestParse, ReadingRules) {
    const auto m = sample();
    // Members in another order, unknown members (nested), white space after the value.
    folionest::OrderedJson j = m;
    folionest::OrderedJson shuffled = folionest::OrderedJson::object();
    // The unknown member holds an array with an object and another array inside, so the parser has
    // to skip a nested value and not just a scalar.
    shuffled["extra"] = {{"deep", {1, {{"x", {true, nullptr}}}}}};
    // Walking backwards puts schemaVersion last, so the parser cannot depend on seeing the version
    // before the other members.
    for (auto it = j.rbegin(); it != j.rend(); ++it) shuffled[it.key()] = it.value();
    EXPECT_EQ(parse_project_manifest(shuffled.dump() + " \r\n\t").value(), m);

    // A document written as an array of its values.
    EXPECT_EQ(parse_project_manifest(with("{\n      \"id\": \"d1\",\n      \"type\": \"chapter\",\n      \"path\": "
                                          "\"manuscript/a.md\",\n      \"title\": \"A\",\n      \"status\": "
                                          "\"draft\",\n      \"sortOrder\": -5,\n      \"createdAt\": \"c\",\n      "
                                          "\"updatedAt\": \"u\"\n    }",
                                          "[\"d1\",\"chapter\",\"manuscript/a.md\",\"A\",\"draft\",-5,\"c\",\"u\"]"))
                  .value(),
              m);
    // Parsing takes any version that fits the type. Turning down 0 and 2 is left to
    // validate_project_manifest, which lets the user get a message about versions instead of a
    // syntax error.
    EXPECT_EQ(parse_project_manifest(with("\"schemaVersion\": 1", "\"schemaVersion\": 2")).value().schemaVersion, 2u);
    EXPECT_EQ(parse_project_manifest(with("\"schemaVersion\": 1", "\"schemaVersion\": 0")).value().schemaVersion, 0u);
    // A repeated member is tolerated only when its name is unknown; the refusals below show that a
    // second "app" is an error.
    EXPECT_TRUE(parse_project_manifest(with("\"app\"", "\"x\": 1, \"x\": 2, \"app\"")));
}

TEST(ManifestParse, RefusalsNameTheProblem) {
    // Each pair is a broken text and the message expected before the position. Some edits rename
    // the rest of the old value to an unknown member such as "t" or "d", which keeps the JSON well
    // formed so that only the intended fault is reported. The two out-of-range numbers are 2^64
    // and 2^63, each one past the largest value of its type. Whole numbers written as 1.0, 1000.0
    // or 1e3 are still refused as floating point, and the message quotes them as they were
    // written.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {with("\"schemaVersion\"", "\"SchemaVersion\""), "missing field `schemaVersion`"},
        {with("\"app\": \"Folionest\",", "\"app\": \"Folionest\", \"app\": \"Folionest\","), "duplicate field `app`"},
        {with("\"schemaVersion\": 1", "\"schemaVersion\": 1.0"), "invalid type: floating point `1.0`, expected u64"},
        {with("\"schemaVersion\": 1", "\"schemaVersion\": \"1\""), "invalid type: string \"1\", expected u64"},
        {with("\"schemaVersion\": 1", "\"schemaVersion\": -1"), "invalid value: integer `-1`, expected u64"},
        {with("\"schemaVersion\": 1", "\"schemaVersion\": 18446744073709551616"), "number out of range"},
        {with("\"sortOrder\": -5", "\"sortOrder\": 1000.0"), "invalid type: floating point `1000.0`, expected i64"},
        {with("\"sortOrder\": -5", "\"sortOrder\": 1e3"), "invalid type: floating point `1e3`, expected i64"},
        {with("\"sortOrder\": -5", "\"sortOrder\": 9223372036854775808"), "number out of range"},
        {with("\"title\": \"Say", "\"title\": null, \"t\": \"Say"), "invalid type: null, expected a string"},
        {with("\"documents\": [", "\"documents\": null, \"d\": ["), "invalid type: null, expected a sequence"},
        {with("\"enableSnapshots\": true", "\"enableSnapshots\": 1"), "invalid type: integer `1`, expected a boolean"},
        {with("\"sortOrder\": -5,", ""), "missing field `sortOrder`"},
        {"[1, \"Folionest\"]", "invalid length 2, expected struct FolionestProjectManifest with 14 elements"},
        {with("{\n      \"id\": \"d1\",\n      \"type\": \"chapter\",\n      \"path\": \"manuscript/a.md\",\n      "
              "\"title\": \"A\",\n      \"status\": \"draft\",\n      \"sortOrder\": -5,\n      \"createdAt\": "
              "\"c\",\n      \"updatedAt\": \"u\"\n    }",
              "[\"d1\",\"chapter\",\"manuscript/a.md\",\"A\",\"draft\",-5,\"c\"]"),
         "invalid length 7, expected struct FolionestDocumentManifestEntry with 8 elements"},
        {format_project_manifest(sample()) + "x", "trailing characters"},
        {"\xEF\xBB\xBF" + format_project_manifest(sample()), "expected value"},
        {"null", "invalid type: null, expected struct FolionestProjectManifest"},
        {"", "EOF while parsing a value"},
        {"{\"a\": 1,}", "key must be a string"},
        {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_project_manifest(text);
        ASSERT_FALSE(r) << message;
        // The message is literal text, so its regex characters are escaped first; "$&" in the
        // replacement stands for the matched character, with a backslash put before it.
        // regex_match has to cover the entire error, so nothing may follow the line and column.
        EXPECT_TRUE(std::regex_match(r.error(), std::regex(std::regex_replace(
                                                    message, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                " at line \\d+ column \\d+")))
            << r.error();
    }
    // Nesting up to the bound is fine inside a skipped member.
    std::string deep = std::string(127, '[') + std::string(127, ']');
    // These 127 arrays sit inside the manifest's own object, so the bound has to leave room for
    // that outer level as well.
    EXPECT_TRUE(parse_project_manifest(with("\"app\"", "\"deep\": " + deep + ", \"app\"")));
    // Columns count from one. Two spaces, the 15 characters of the quoted key, the colon and a
    // space fill columns 1 to 19, so the position points at the start of `true`.
    EXPECT_EQ(parse_project_manifest("{\n  \"schemaVersion\": true}").error(),
              "invalid type: boolean `true`, expected u64 at line 2 column 20");
}

TEST(ValidateProjectManifest, Table) {
    EXPECT_TRUE(validate_project_manifest(sample()));
    auto m = sample();
    // Version 0 gets the same "newer version" message as version 2, so the check is for a mismatch
    // and not for a larger number.
    for (std::uint64_t v : {0ull, 2ull}) {
        m.schemaVersion = v;
        EXPECT_EQ(validate_project_manifest(m).error(), kNewer);
    }
    m = sample();
    m.app = "folionest";
    EXPECT_EQ(validate_project_manifest(m).error(), "Manifest app must be Folionest.");
    // Covers blank roots, leading slashes of both kinds, a drive prefix and parent steps. "a..b"
    // is refused too although it is an ordinary name, so two dots count anywhere in the text and
    // not just as a whole path part. Backslash forms are refused on every platform, since a
    // manifest may move between systems.
    for (std::string bad : {"", "   ", "/abs", "\\x", "C:x", "..", "a/../b", "a..b", "\\\\server\\share"}) {
        m = sample();
        m.internalRoot = bad;
        EXPECT_EQ(validate_project_manifest(m).error(), "Manifest roots must be relative project paths.") << bad;
    }
}

TEST(ManifestFile, ReadWriteAndErrors) {
    TempDir dir;
    // A missing file gives the bare system error, while a file that exists but cannot be parsed
    // gets its name put in front of the message, as checked below.
    EXPECT_EQ(read_project_manifest(dir.path()).error(), "No such file or directory (os error 2)");
    ASSERT_TRUE(write_project_manifest(dir.path(), sample()));
    EXPECT_EQ(read_project_manifest(dir.path()).value(), sample());
    write_file(dir / "folionest.project.json", "{");
    EXPECT_EQ(read_project_manifest(dir.path()).error(),
              "Could not parse folionest.project.json: EOF while parsing an object at line 1 column 2");
    auto m = sample();
    m.app = "Other";
    // Writing does not validate: a manifest with the wrong app is stored without complaint and is
    // refused only when it is read back.
    ASSERT_TRUE(write_project_manifest(dir.path(), m));
    EXPECT_EQ(read_project_manifest(dir.path()).error(), "Manifest app must be Folionest.");
}

TEST(BuildProjectManifest, DocumentsAssetsAndTitle) {
    TempDir dir;
    const fs::path p = dir / "Winter";
    // The title unescapes to C:\Books, which reads as a path, and the project is expected to be
    // called after its folder, "Winter", instead.
    write_file(p / "book.md", "---\ntitle: \"C:\\\\Books\"\n---\n");
    write_file(p / "manuscript/act-1/chapter-1.md", "---\nid: ch-1\nstatus: final\ncreated_at: then\n---\n# One\n");
    // Each field here takes a fallback or an override: the empty id is replaced by a generated
    // one, "Final" with a capital is not a known status and becomes "draft", the explicit order 7
    // is kept as it is, and the title comes from the file name because there is neither a title
    // nor a heading.
    write_file(p / "manuscript/act-1/chapter-2.md", "---\nid:\norder: 7\nstatus: Final\n---\nText\n");
    // Files under state/ and files ending in .prompt.md must not become documents, which is why
    // only four are expected from six Markdown files.
    write_file(p / "state/notes.md", "x");
    write_file(p / "images/cover.prompt.md", "x");
    write_file(p / "notes/idea.md", "---\nname: Idea\n---\n");
    write_file(p / "assets/cover.PNG", "x");
    write_file(p / ".folionest/snapshots/s.png", "x");
    // The .git folder has to switch on Git integration, yet the image inside it must not be listed
    // as an asset. The image under .folionest/snapshots is listed.
    write_file(p / ".git/x.png", "x");
    fs::create_directories(p / ".git");

    auto m = build_project_manifest(p).value();
    EXPECT_TRUE(validate_project_manifest(m));
    EXPECT_EQ(m.title, "Winter");
    EXPECT_EQ(m.app, "Folionest");
    // The shape of a random UUID: the third group starts with the version digit 4 and the fourth
    // with a variant digit from 8 to b.
    EXPECT_TRUE(std::regex_match(m.projectId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    EXPECT_EQ(m.createdAt, m.updatedAt);
    EXPECT_TRUE(m.settings.enableGitIntegration);
    ASSERT_EQ(m.documents.size(), 4u);
    EXPECT_EQ(m.documents[0].path, "book.md");
    EXPECT_EQ(m.documents[0].type, "book");
    EXPECT_EQ(m.documents[0].sortOrder, 1000);
    const auto& ch1 = m.documents[1];
    EXPECT_EQ(ch1.id, "ch-1");
    EXPECT_EQ(ch1.title, "One");
    EXPECT_EQ(ch1.status, "final");
    EXPECT_EQ(ch1.type, "chapter");
    EXPECT_EQ(ch1.sortOrder, 1000);
    EXPECT_EQ(ch1.createdAt, "then");
    // No update time is given in the front matter, so the document takes the time of the build,
    // the same value the manifest itself carries.
    EXPECT_EQ(ch1.updatedAt, m.createdAt);
    const auto& ch2 = m.documents[2];
    EXPECT_EQ(ch2.id.size(), 36u);
    EXPECT_EQ(ch2.status, "draft");
    EXPECT_EQ(ch2.sortOrder, 7);
    EXPECT_EQ(ch2.title, "chapter-2");
    EXPECT_EQ(m.documents[3].path, "notes/idea.md");
    EXPECT_EQ(m.documents[3].title, "Idea");
    // In path order the files are book.md, cover.prompt.md, chapter-1.md, chapter-2.md and
    // idea.md, so idea.md gets 5 times 1000. The prompt file uses up the second place without
    // being listed.
    EXPECT_EQ(m.documents[3].sortOrder, 5000);  // the fifth file: support files count too
    ASSERT_EQ(m.assets.size(), 2u);
    EXPECT_EQ(m.assets[0].path, ".folionest/snapshots/s.png");
    EXPECT_EQ(m.assets[1].path, "assets/cover.PNG");
    EXPECT_EQ(m.assets[1].type, "png");
    EXPECT_TRUE(m.assets[1].createdAt.starts_with("unix:"));

    fs::remove(p / "book.md");
    EXPECT_EQ(build_project_manifest(p).value().title, "Winter");
}

TEST(RecordManifestDocument, AppendsOnceAndOnlyWithAManifest) {
    TempDir dir;
    write_file(dir / "manuscript/c.md", "# C\n");
    // Without a manifest the call succeeds and does nothing. It must not create one, or a folder
    // that was never a project would become one.
    EXPECT_TRUE(record_manifest_document(dir.path(), "manuscript/c.md"));
    EXPECT_FALSE(fs::exists(dir / "folionest.project.json"));

    auto m = sample();
    m.documents.push_back({"d2", "note", "b.md", "B", "draft", 2000, "c", "u"});
    m.documents.push_back({"d3", "note", "c.md", "C", "draft", 3000, "c", "u"});
    ASSERT_TRUE(write_project_manifest(dir.path(), m));
    ASSERT_TRUE(record_manifest_document(dir.path(), "manuscript/c.md"));
    auto after = read_project_manifest(dir.path()).value();
    ASSERT_EQ(after.documents.size(), 4u);
    const auto& added = after.documents[3];
    // The stored orders are -5, 2000 and 3000, so the new document lands 1000 past the highest and
    // sorts last.
    EXPECT_EQ(added.sortOrder, 4000);
    EXPECT_EQ(added.status, "draft");
    EXPECT_EQ(added.title, "C");
    EXPECT_EQ(added.createdAt, added.updatedAt);
    EXPECT_NE(after.updatedAt, m.updatedAt);

    // The three calls that follow must leave the bytes alone, including updatedAt: the path is
    // already listed, the id d2 belongs to another document, and state/ holds no documents. The
    // last one succeeds even though state/x.md was never created here.
    const std::string before = read_file(dir / "folionest.project.json");
    ASSERT_TRUE(record_manifest_document(dir.path(), "manuscript/c.md"));
    write_file(dir / "other.md", "---\nid: d2\n---\n");
    ASSERT_TRUE(record_manifest_document(dir.path(), "other.md"));
    ASSERT_TRUE(record_manifest_document(dir.path(), "state/x.md"));
    EXPECT_EQ(read_file(dir / "folionest.project.json"), before);

    // A path that climbs out of the project gets its own message, not the missing-file error that
    // an absent file inside the project gets.
    EXPECT_EQ(record_manifest_document(dir.path(), "../x.md").error(), "Manifest path must stay inside the project.");
    EXPECT_EQ(record_manifest_document(dir.path(), "missing.md").error(), "No such file or directory (os error 2)");
}

TEST(UpdateManifestDocumentPaths, RewritesOnlyListedPathsWithoutChaining) {
    TempDir dir;
    EXPECT_TRUE(update_manifest_document_paths(dir.path(), {{"a", "b"}}));
    auto m = sample();
    m.documents = {{"1", "chapter", "manuscript/act-1/01-a.md", "A", "draft", 1000, "c", "u"},
                   {"2", "chapter", "x", "X", "draft", 2000, "c", "u"}};
    ASSERT_TRUE(write_project_manifest(dir.path(), m));
    const std::string before = read_file(dir / "folionest.project.json");
    // When no document matches, the file stays byte for byte the same, so an unrelated rename does
    // not move the manifest's updatedAt.
    ASSERT_TRUE(update_manifest_document_paths(dir.path(), {{"nobody", "z"}}));
    EXPECT_EQ(read_file(dir / "folionest.project.json"), before);

    // Of two entries for the same old path the later wins, so "q" is lost. The result 02-a.md is
    // not looked up again, although a third entry starts from that name. Renumbering can give one
    // file the name another has just left, and following the chain would then send both to the
    // same path.
    ASSERT_TRUE(update_manifest_document_paths(
        dir.path(), {{"manuscript/act-1/01-a.md", "q"}, {"manuscript/act-1/01-a.md", "manuscript/act-1/02-a.md"},
                     {"manuscript/act-1/02-a.md", "chained"}}));
    auto after = read_project_manifest(dir.path()).value();
    EXPECT_EQ(after.documents[0].path, "manuscript/act-1/02-a.md");
    // Only the rewritten document gets a new time; the one named "x" keeps its "u".
    EXPECT_NE(after.documents[0].updatedAt, "u");
    EXPECT_EQ(after.documents[1].updatedAt, "u");
    EXPECT_NE(after.updatedAt, m.updatedAt);
}

TEST(BuildProjectManifest, QuotedTitlesAndUndecodableFilesSurvive) {
    TempDir dir;
    write_file(dir / "book.md", "---\ntitle: \"The \\\"Real\\\" Story: \\\\ One\"\n---\n");
    // \xE9 alone is not valid UTF-8. The file must still be listed, with the bad byte turned into
    // U+FFFD, whose UTF-8 bytes are EF BF BD, so that the manifest can be written as valid JSON.
    write_file(dir / "manuscript/bad.md", "---\ntitle: Caf\xE9\n---\n");
    auto m = build_project_manifest(dir.path()).value();
    EXPECT_EQ(m.title, "The \"Real\" Story: \\ One");
    ASSERT_EQ(m.documents.size(), 2u);
    EXPECT_EQ(m.documents[1].title, "Caf\xEF\xBF\xBD");
    ASSERT_TRUE(write_project_manifest(dir.path(), m));
    EXPECT_EQ(read_project_manifest(dir.path()).value().title, "The \"Real\" Story: \\ One");
    // The title was unescaped when it was read from the front matter, so the file must hold one
    // level of escaping again and not two.
    EXPECT_NE(read_file(dir / "folionest.project.json").find("\"title\": \"The \\\"Real\\\" Story: \\\\ One\""),
              std::string::npos);
}
