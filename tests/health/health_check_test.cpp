/*
 * Runs the project health check, the opening of a project and the repairs on small books written
 * to temporary folders, then compares the findings with exact lists. A check returns a report
 * whose issues have stable ids, and a repair request carries such ids back in two lists after the
 * folder: the issues to work on, and the ones the writer has confirmed. Most repair tests run one
 * repair with both lists empty to get a sound book, damage it in one chosen way, and then check or
 * repair again. Results are read back from the files and the manifest as well as from the returned
 * report.
 */
#include "health/health_check.hpp"

#include <gtest/gtest.h>

#include "core/hashing.hpp"
#include "core/json.hpp"
#include "health/index_store.hpp"
#include "health/repairs.hpp"
#include "project/manifest.hpp"
#include "research/items.hpp"
#include "research/store.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::health;
using folionest::testing::TempDir;
using folionest::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Keeps the report's order and its repeats, so comparing the result with a literal list pins which
// issues appear, how often, and in what sequence.
std::vector<std::string> codes(const ProjectHealthReport& report) {
    std::vector<std::string> out;
    for (const auto& issue : report.issues) out.push_back(issue.code);
    return out;
}

// Returns the first issue with this code, and an empty path matches whatever path the issue has.
// The pointer leads into the report's own vector, so the report must outlive it and must not be a
// temporary.
const ProjectHealthIssue* issue_of(const ProjectHealthReport& report, std::string_view code,
                                   std::string_view path = {}) {
    for (const auto& issue : report.issues)
        if (issue.code == code && (path.empty() || issue.path == path)) return &issue;
    return nullptr;
}

// Binary mode keeps carriage returns and a byte order mark as they are on disk, which the exact
// comparisons below depend on. A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(HealthIssue, IdentifiersAndJson) {
    // The readable part of an id is the code in lower case with hyphens for underscores. The hash
    // is taken over code, path and document id joined by colons, and a value that is absent adds
    // nothing but keeps its colon, hence the trailing one here.
    EXPECT_EQ(health_issue_id("INDEX_MISSING", ".folionest/index.sqlite", std::nullopt),
              "health-index-missing-" + folionest::core::fnv1a_hex("INDEX_MISSING:.folionest/index.sqlite:"));
    auto issue = project_health_issue("error", "frontMatter", "DOCUMENT_ID_DUPLICATE", "m", std::nullopt, "x",
                                      "needs-confirmation", std::nullopt,
                                      folionest::Json{{"paths", {"b", "a"}}, {"frontmatterId", "z"}});
    // With no path, two colons stand side by side before the x. Severity, message and details are
    // not hashed, so rewording a message leaves the id as it was.
    EXPECT_EQ(issue.id, "health-document-id-duplicate-" + folionest::core::fnv1a_hex("DOCUMENT_ID_DUPLICATE::x"));
    // Absent values are written as null and their keys stay in the output. The keys inside details
    // come out sorted, frontmatterId before paths although they were given the other way round,
    // while the array keeps its order of b, then a.
    EXPECT_EQ(folionest::core::to_compact_json(folionest::OrderedJson(issue)),
              "{\"id\":\"" + issue.id +
                  "\",\"severity\":\"error\",\"category\":\"frontMatter\",\"code\":\"DOCUMENT_ID_DUPLICATE\","
                  "\"message\":\"m\",\"path\":null,\"documentId\":\"x\",\"repairSafety\":\"needs-confirmation\","
                  "\"repairAction\":null,\"details\":{\"frontmatterId\":\"z\",\"paths\":[\"b\",\"a\"]}}");
}

TEST(HealthCheck, EmptyFolderIssuesInOrder) {
    TempDir dir;
    auto report = run_project_health_check(dir.path().string());
    ASSERT_TRUE(report) << report.error();
    // The missing metadata folder does not hide its subfolders: each of the three gets an issue of
    // its own, followed by the manifest and the index. That puts the logs folder at position 3 and
    // the index at position 5.
    EXPECT_EQ(codes(*report), (std::vector<std::string>{"METADATA_FOLDER_MISSING", "METADATA_SUBFOLDER_MISSING",
                                                        "METADATA_SUBFOLDER_MISSING", "METADATA_SUBFOLDER_MISSING",
                                                        "MANIFEST_MISSING", "INDEX_MISSING"}));
    EXPECT_EQ(report->issues[3].path, ".folionest/logs");
    EXPECT_EQ(report->issues[3].message, "The .folionest/logs folder is missing.");
    EXPECT_EQ(report->issues[5].id, health_issue_id("INDEX_MISSING", ".folionest/index.sqlite", std::nullopt));
    EXPECT_EQ(report->projectPath, dir.path().string());
    // The time differs on each run, so only the length of its text is compared.
    EXPECT_EQ(report->checkedAt.size(), 20u);
    EXPECT_FALSE(fs::exists(dir / ".folionest"));  // the check writes nothing
    // A folder that does not exist gives an error result and not a report full of issues.
    EXPECT_FALSE(run_project_health_check((dir / "nope").string()));
}

TEST(HealthCheck, DocumentsManifestIndexAndLinks) {
    TempDir dir;
    // The metadata subfolders are made up front so that no METADATA issue comes before the
    // manifest findings, whose positions are used as indexes further down.
    fs::create_directories(dir / ".folionest/snapshots");
    fs::create_directories(dir / ".folionest/trash");
    fs::create_directories(dir / ".folionest/logs");
    write_file(dir / "assets/images/pic.png", "png");
    // Of the six links in this chapter only two are to be reported. The bare pic.png is found
    // under assets/images, while images/pic.png is not. The web address, the in-page anchor and
    // the data link are passed over, the last one despite its capitals. The wiki link is looked up
    // by the part before the bar.
    write_file(dir / "manuscript/chapter-1.md",
               "---\nid: same\n---\n![a](pic.png) ![b](images/pic.png) [c](https://x) [d](#top) "
               "[[Wiki|alias]] [e](DATA:x)\n");
    // Shares its id with chapter 1 to raise the duplicate, and carries the include flag so that
    // only chapter 1 lacks it.
    write_file(dir / "manuscript/chapter-2.md", "---\nid: same\ninclude_in_manuscript: true\n---\nText\n");
    // An id key with no value counts as a missing id. The prompt file written next has no id at
    // all and yet raises no such issue, so exactly one DOCUMENT_ID_MISSING is expected.
    write_file(dir / "notes/empty-id.md", "---\nid:\n---\n");
    write_file(dir / "notes/x.prompt.md", "no id\n");
    write_file(dir / "moved/chapter-3.md", "---\nid: doc3\n---\n");
    // The byte 0xFF can never occur in UTF-8, so this file is unreadable as text although its
    // front matter is plain.
    write_file(dir / "bad.md", "---\nid: bad\n---\n\xff\n");
    // SQLite does not look at a file's header until the first real access, so opening this file
    // succeeds. The damage shows only when something is read from it.
    write_file(dir / ".folionest/index.sqlite", "this is not a database, but it opens");
    auto manifest = folionest::project::build_project_manifest(dir.path()).value();
    manifest.internalRoot = ".meta";
    // The first entry agrees with its file. The second names an id that chapter 2 does not carry.
    // The other three point at paths where no file exists: one whose id turns up elsewhere, one in
    // a hidden folder, and one beat sheet beside a chapter. These three must lead to three
    // different repair actions.
    manifest.documents = {
        {"same", "manuscript", "manuscript/chapter-1.md", "One", "draft", 1000, "", ""},
        {"other", "manuscript", "manuscript/chapter-2.md", "Two", "draft", 2000, "", ""},
        {"doc3", "manuscript", "manuscript/chapter-3.md", "Three", "draft", 3000, "", ""},
        {"h", "note", ".hidden/x.md", "", "draft", 4000, "", ""},
        {"bs", "beat_sheet", "manuscript/chapter-1.beat-sheet.md", "Beats", "draft", 5000, "", ""},
    };
    ASSERT_TRUE(folionest::project::write_project_manifest(dir.path(), manifest));

    auto report = run_project_health_check(dir.path().string()).value();
    // The order runs from the manifest's own fields through the documents, the manifest's entries
    // and the index to the links. The checks by position below rely on it, so a new finding in the
    // middle shifts their indexes.
    EXPECT_EQ(codes(report),
              (std::vector<std::string>{"MANIFEST_ROOT_MISMATCH", "DOCUMENT_NOT_UTF8", "DOCUMENT_ID_MISSING",
                                        "DOCUMENT_ID_DUPLICATE", "MANUSCRIPT_INCLUDE_FLAG_MISSING",
                                        "DOCUMENT_ID_MISMATCH", "DOCUMENT_FILE_MISSING", "DOCUMENT_FILE_MISSING",
                                        "DOCUMENT_FILE_MISSING", "DOCUMENT_MISSING_FROM_MANIFEST",
                                        "DOCUMENT_MISSING_FROM_MANIFEST", "INDEX_CORRUPT", "ASSET_LINK_MISSING",
                                        "ASSET_LINK_MISSING"}));
    EXPECT_EQ(folionest::core::to_compact_json(report.issues[0].details),
              "{\"mismatches\":[{\"actual\":\".meta\",\"expected\":\".folionest\",\"field\":\"internalRoot\"}]}");
    EXPECT_EQ(report.issues[2].path, "notes/empty-id.md");
    EXPECT_EQ(folionest::core::to_compact_json(report.issues[3].details),
              "{\"paths\":[\"manuscript/chapter-1.md\",\"manuscript/chapter-2.md\"]}");
    EXPECT_EQ(folionest::core::to_compact_json(report.issues[5].details),
              "{\"frontmatterId\":\"same\",\"manifestId\":\"other\"}");
    const auto* moved = issue_of(report, "DOCUMENT_FILE_MISSING", "manuscript/chapter-3.md");
    ASSERT_TRUE(moved);
    // The id doc3 is carried by exactly one file, under moved/, so there is no doubt where the
    // document went. That makes the repair safe, and the details name the path found.
    EXPECT_EQ(moved->repairAction, "locateMovedFile");
    EXPECT_EQ(moved->repairSafety, "safe");
    EXPECT_EQ(folionest::core::to_compact_json(moved->details), "{\"foundPath\":\"moved/chapter-3.md\"}");
    const auto* hidden = issue_of(report, "DOCUMENT_FILE_MISSING", ".hidden/x.md");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->repairAction, "removeUnsupportedManifestEntry");
    // The message starts with the entry's title, and this entry has an empty one, which leaves the
    // leading space.
    EXPECT_EQ(hidden->message, " is listed in the project but the file is missing.");
    EXPECT_EQ(issue_of(report, "DOCUMENT_FILE_MISSING", "manuscript/chapter-1.beat-sheet.md")->repairAction,
              "recreateManuscriptSidecar");
    // The missing target stands in the details, which the hash leaves out, so both issues of this
    // document share one id. An id therefore does not always single out one issue.
    EXPECT_EQ(report.issues[12].id, report.issues[13].id);  // one document, two missing targets
    EXPECT_EQ(folionest::core::to_compact_json(report.issues[12].details), "{\"assetRef\":\"images/pic.png\"}");
    EXPECT_EQ(folionest::core::to_compact_json(report.issues[13].details), "{\"assetRef\":\"Wiki\"}");

    // The same findings keep their ids on the next run.
    auto again = run_project_health_check(dir.path().string()).value();
    // The sizes must agree before the loop, since it indexes both lists with the same counter and
    // would otherwise read past the end of the shorter one.
    ASSERT_EQ(again.issues.size(), report.issues.size());
    for (std::size_t i = 0; i < again.issues.size(); ++i) EXPECT_EQ(again.issues[i].id, report.issues[i].id);
}

TEST(HealthCheck, InvalidManifestAndOpening) {
    TempDir dir;
    write_file(dir / "folionest.project.json", "{\"schemaVersion\": 2}");
    auto report = run_project_health_check(dir.path().string()).value();
    const auto* invalid = issue_of(report, "MANIFEST_INVALID");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->severity, "error");
    // A manifest that cannot be accepted offers no repair action. Repairing and opening both
    // return an error for this folder, so neither goes on as if the manifest were merely missing.
    EXPECT_EQ(invalid->repairAction, std::nullopt);
    EXPECT_FALSE(repair_project_issues({dir.path().string(), {}, {}}));
    EXPECT_FALSE(open_folionest_project(dir.path().string()));

    TempDir book;
    write_file(book / "book.md", "# Book\n");
    auto opened = open_folionest_project(book.path().string());
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(fs::is_directory(book / ".folionest/logs"));
    // Opening has made the metadata folders, so no METADATA issue is left, but it creates neither
    // manifest nor index and gives the book no id. With a book.md present the missing manifest
    // gets a different code from the one an empty folder gets.
    EXPECT_EQ(codes(*opened), (std::vector<std::string>{"MANIFEST_MISSING_FOLIONEST_SHAPED_PROJECT",
                                                        "DOCUMENT_ID_MISSING", "INDEX_MISSING"}));
}

TEST(ProjectRepairs, SafeIssuesOfAFolder) {
    TempDir dir;
    write_file(dir / "book.md", "---\nid: book\ntitle: B\n---\n");
    write_file(dir / "manuscript/chapter-1.md", "Prose.\n");
    auto before = run_project_health_check(dir.path().string()).value();
    const std::string id_issue = issue_of(before, "DOCUMENT_ID_MISSING")->id;

    // Two empty lists ask for everything that can be done without confirmation. Issues that need
    // it are returned as skipped and the run still succeeds.
    auto result = repair_project_issues({dir.path().string(), {}, {}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->skipped, (std::vector<std::string>{id_issue}));  // needs confirmation
    // The chapter had no front matter, so a block is made for the flag and set off from the prose
    // by an empty line.
    EXPECT_EQ(read(dir / "manuscript/chapter-1.md"), "---\ninclude_in_manuscript: true\n---\n\nProse.\n");
    EXPECT_TRUE(fs::is_regular_file(dir / "folionest.project.json"));
    EXPECT_TRUE(fs::is_regular_file(dir / ".folionest/index.sqlite"));
    EXPECT_EQ(codes(result->report), (std::vector<std::string>{"DOCUMENT_ID_MISSING"}));
    // The chapter was rewritten in between, yet the issue keeps its id, so an id taken from an
    // earlier report can still be confirmed afterwards.
    EXPECT_EQ(result->report.issues[0].id, id_issue);

    // Confirmed: the document gets an id, and the manifest entry takes it.
    auto confirmed = repair_project_issues({dir.path().string(), {id_issue, "health-gone-0"}, {id_issue}});
    ASSERT_TRUE(confirmed) << confirmed.error();
    // The request also names health-gone-0, which matches no current issue. Such an id is neither
    // an error nor counted as repaired or skipped.
    EXPECT_EQ(confirmed->repaired, (std::vector<std::string>{id_issue}));
    EXPECT_TRUE(confirmed->skipped.empty());
    EXPECT_TRUE(confirmed->report.issues.empty());
    const std::string text = read(dir / "manuscript/chapter-1.md");
    // The new id goes on a line at the end of the existing block, after the flag. Only its
    // beginning is compared, because the rest is generated.
    ASSERT_TRUE(text.starts_with("---\ninclude_in_manuscript: true\nid: manuscript.")) << text;
    auto manifest = folionest::project::read_project_manifest(dir.path()).value();
    bool listed = false;
    // The entry's id has to appear as a full line in the document, so the flag stays false both
    // when the path is not listed and when manifest and file disagree.
    for (const auto& entry : manifest.documents)
        if (entry.path == "manuscript/chapter-1.md") listed = text.find("id: " + entry.id + "\n") != std::string::npos;
    EXPECT_TRUE(listed);
}

TEST(ProjectRepairs, ManifestEntriesAndSidecars) {
    TempDir dir;
    write_file(dir / "book.md", "---\nid: book\n---\n");
    write_file(dir / "moved/chapter-3.md", "---\nid: doc3\n---\n");
    write_file(dir / "loose.md", "---\nid: loose\ntitle: Loose Page\nstatus: final\n---\n");
    // This first repair gives a consistent book with every document listed. The edits that follow
    // then break the manifest in known ways, and the second repair has only those to deal with.
    ASSERT_TRUE(repair_project_issues({dir.path().string(), {}, {}}));  // metadata, manifest, index
    auto manifest = folionest::project::read_project_manifest(dir.path()).value();
    std::erase_if(manifest.documents, [](const auto& e) { return e.path == "loose.md"; });
    // The file itself stays in moved/, so the entry now looks like a document whose file was moved
    // away from the manuscript folder.
    for (auto& entry : manifest.documents)
        if (entry.id == "doc3") entry.path = "manuscript/chapter-3.md";
    manifest.documents.push_back({"bs1", "beat_sheet", "manuscript/chapter-3.beat-sheet.md", "B", "draft", 9000, "", ""});
    manifest.documents.push_back({"n1", "chapter_notes", "manuscript/folder.notes.md", "N", "draft", 9100, "", ""});
    manifest.documents.push_back({"h", "note", ".hidden/x.md", "H", "draft", 9200, "", ""});
    manifest.codexRoot = "lore";
    ASSERT_TRUE(folionest::project::write_project_manifest(dir.path(), manifest));
    // A directory now occupies the path where the notes sidecar would have to be written. The
    // repair must leave it alone and carry on with the rest.
    fs::create_directories(dir / "manuscript/folder.notes.md");  // a folder stands in the way

    auto result = repair_project_issues({dir.path().string(), {}, {}});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(read(dir / "manuscript/chapter-3.beat-sheet.md").substr(0, 8), "---\nid: ");
    // The sidecar takes its id and type from the manifest entry. The chapter it belongs to follows
    // from its own file name: chapter-3.beat-sheet.md gives manuscript/chapter-3.md, although that
    // chapter now lives in moved/.
    EXPECT_NE(read(dir / "manuscript/chapter-3.beat-sheet.md").find("id: bs1\ntype: beat_sheet\nfor: manuscript/chapter-3.md\n"),
              std::string::npos);
    EXPECT_TRUE(fs::is_directory(dir / "manuscript/folder.notes.md"));
    // A repair that cannot be carried out does not fail the whole run; one issue is counted as
    // skipped while the others are done.
    EXPECT_EQ(result->skipped.size(), 1u);
    manifest = folionest::project::read_project_manifest(dir.path()).value();
    EXPECT_EQ(manifest.codexRoot, "codex");
    std::map<std::string, std::string> by_id;
    for (const auto& entry : manifest.documents) by_id[entry.id] = entry.path;
    // Reading a missing key with brackets inserts an empty string, so a lost entry shows as a
    // failed comparison and not as a crash.
    EXPECT_EQ(by_id["doc3"], "moved/chapter-3.md");
    EXPECT_EQ(by_id["loose"], "loose.md");
    EXPECT_FALSE(by_id.contains("h"));
    // Title and status come from the document's front matter when its entry is added again. The
    // by_id check on loose above makes sure that there is an entry for this loop to find.
    for (const auto& entry : manifest.documents)
        if (entry.id == "loose") {
            EXPECT_EQ(entry.title, "Loose Page");
            EXPECT_EQ(entry.status, "final");
        }
}

TEST(ProjectRepairs, WindowsLineBreaksAndAByteOrderMarkKeepTheirBlock) {
    TempDir dir;
    write_file(dir / "book.md", "---\nid: book\n---\n");
    // Every line ends in carriage return and line feed, and the title is quoted. The second text
    // starts with a UTF-8 byte order mark, so its opening dashes are not the first bytes of the
    // file.
    const std::string crlf = "---\r\nid: c1\r\ntitle: \"One\"\r\n---\r\n\r\nIt was dark.\r\n";
    const std::string marked = "\xEF\xBB\xBF---\nid: c2\ntitle: Two\n---\n\nIt was light.\n";
    write_file(dir / "manuscript/chapter-1.md", crlf);
    write_file(dir / "manuscript/chapter-2.md", marked);

    auto before = run_project_health_check(dir.path().string()).value();
    EXPECT_FALSE(issue_of(before, "DOCUMENT_ID_MISSING"));
    // Finding c1 and c2 as document ids shows that both blocks were parsed in spite of the line
    // endings and the mark. Otherwise the repair would put a second block in front of the first.
    EXPECT_EQ(issue_of(before, "MANUSCRIPT_INCLUDE_FLAG_MISSING", "manuscript/chapter-1.md")->documentId, "c1");
    EXPECT_EQ(issue_of(before, "MANUSCRIPT_INCLUDE_FLAG_MISSING", "manuscript/chapter-2.md")->documentId, "c2");

    auto result = repair_project_issues({dir.path().string(), {}, {}});
    ASSERT_TRUE(result) << result.error();
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(result->report.issues.empty()) << codes(result->report).front();
    // The flag joins the block the file has; every other byte stays.
    EXPECT_EQ(read(dir / "manuscript/chapter-1.md"),
              "---\r\nid: c1\r\ntitle: \"One\"\r\ninclude_in_manuscript: true\r\n---\r\n\r\nIt was dark.\r\n");
    EXPECT_EQ(read(dir / "manuscript/chapter-2.md"),
              "\xEF\xBB\xBF---\nid: c2\ntitle: Two\ninclude_in_manuscript: true\n---\n\nIt was light.\n");
    std::map<std::string, std::string> by_path;
    const auto manifest = folionest::project::read_project_manifest(dir.path()).value();
    // Joining id and title lets one comparison cover both; c1 One also shows that the quotes
    // around the title were taken off.
    for (const auto& entry : manifest.documents) by_path[entry.path] = entry.id + " " + entry.title;
    EXPECT_EQ(by_path["manuscript/chapter-1.md"], "c1 One");
    EXPECT_EQ(by_path["manuscript/chapter-2.md"], "c2 Two");
}

TEST(ProjectRepairs, AnIdCarriedByTwoFilesIsNoSafeMove) {
    TempDir dir;
    write_file(dir / "book.md", "---\nid: book\n---\n");
    // The same text is used for the chapter and later for the note, so the two files carry the id
    // c1 and nothing in their content tells them apart.
    const std::string chapter = "---\nid: c1\ninclude_in_manuscript: true\n---\n\nText\n";
    write_file(dir / "manuscript/chapter-1.md", chapter);
    ASSERT_TRUE(repair_project_issues({dir.path().string(), {}, {}}));  // metadata, manifest, index
    // The chapter moves, and a note copied from it keeps its id.
    fs::create_directories(dir / "manuscript/act-1");
    fs::rename(dir / "manuscript/chapter-1.md", dir / "manuscript/act-1/chapter-1.md");
    write_file(dir / "notes/copy.md", chapter);

    auto report = run_project_health_check(dir.path().string()).value();
    const auto* missing = issue_of(report, "DOCUMENT_FILE_MISSING", "manuscript/chapter-1.md");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->repairAction, "locateMovedFile");
    // Two files now carry c1, and either could be the one the entry means. The action is still
    // offered, but it needs confirmation and the details name no path, unlike the single match for
    // doc3 in the earlier test.
    EXPECT_EQ(missing->repairSafety, "needs-confirmation");
    EXPECT_TRUE(missing->details.is_null());
    EXPECT_TRUE(issue_of(report, "DOCUMENT_ID_DUPLICATE"));

    auto result = repair_project_issues({dir.path().string(), {}, {}});
    ASSERT_TRUE(result) << result.error();
    const auto manifest = folionest::project::read_project_manifest(dir.path()).value();
    for (const auto& entry : manifest.documents)
        if (entry.id == "c1") {
            // Nothing was confirmed, so the entry must still point at the old path and not at the
            // chapter's new place or the copied note.
            EXPECT_EQ(entry.path, "manuscript/chapter-1.md");
        }
}

TEST(HealthCheck, UnreadableFilesAndFoldersAreNamedAndPassedOver) {
    TempDir dir;
    write_file(dir / "book.md", "---\nid: book\n---\n");
    write_file(dir / "manuscript/chapter-1.md", "---\nid: c1\ninclude_in_manuscript: true\n---\n\nText\n");
    write_file(dir / "manuscript/locked.md", "---\nid: locked\n---\n\nSecret\n");
    write_file(dir / "manuscript/sealed/chapter-9.md", "---\nid: c9\n---\n");
    // The repair runs while everything can still be read, so that the only findings left for the
    // child are those caused by the permissions removed below.
    ASSERT_TRUE(repair_project_issues({dir.path().string(), {}, {}}));
    folionest::testing::give_to_nobody(dir.path());
    fs::permissions(dir / "manuscript/locked.md", fs::perms::none);
    fs::permissions(dir / "manuscript/sealed", fs::perms::none);

    // File permissions do not hold back root, so the calls run in a child under another user. It
    // can hand back only text, which is why all findings and errors are gathered into one string.
    auto answer = folionest::testing::run_as_nobody([&] {
        std::string out;
        for (auto* run : {&run_project_health_check, &open_folionest_project}) {
            auto report = (*run)(dir.path().string());
            if (!report) return "failed: " + report.error();
            for (const auto& issue : report->issues) out += issue.code + " " + issue.path.value_or("") + "\n";
        }
        auto index = rebuild_project_index(dir.path().string());
        if (!index) return "index failed: " + index.error();
        for (const auto& path : index->unreadablePaths) out += "index " + path + "\n";
        // Adds nothing to the text on success, but the repair also has to get past the unreadable
        // file and folder without returning an error.
        auto repaired = repair_project_issues({dir.path().string(), {}, {}});
        if (!repaired) return "repair failed: " + repaired.error();
        return out;
    });
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    const std::string once = "DOCUMENT_UNREADABLE manuscript/locked.md\nFOLDER_UNREADABLE manuscript/sealed\n";
    // The two issue lines appear twice because the check and the opening each report them. The
    // index rebuild names the same two paths in its own list.
    EXPECT_EQ(*answer, once + once + "index manuscript/locked.md\nindex manuscript/sealed\n");
    // Access is given back so that the text can be compared: the locked file must have come
    // through all the calls unchanged.
    fs::permissions(dir / "manuscript/locked.md", fs::perms::owner_all);
    EXPECT_EQ(read(dir / "manuscript/locked.md"), "---\nid: locked\n---\n\nSecret\n");
    fs::permissions(dir / "manuscript/sealed", fs::perms::owner_all);
}

// A research store SQLite cannot read is named by the check and by the
// desk's commands; only the writer's choice sets it aside for a new one, and
// nothing of it is deleted.
TEST(ProjectRepairs, ADamagedResearchStoreIsKeptAsideForANewOne) {
    TempDir dir;
    const std::string book = dir.path().string();
    write_file(dir / "book.md", "---\nid: book\ntitle: B\n---\n");
    ASSERT_TRUE(repair_project_issues({book, {}, {}}));
    // The text does not begin with SQLite's file header, so it cannot be read as a store. It must
    // not be empty, because SQLite takes an empty file for a new database.
    const std::string damaged = "what is left of a store\n" + std::string(4096, 'x');
    write_file(dir / ".folionest/research.sqlite", damaged);
    folionest::research::ListResearchItemsRequest list;
    list.projectPath = book;

    auto report = run_project_health_check(book).value();
    const auto* issue = issue_of(report, "RESEARCH_STORE_CORRUPT");
    ASSERT_TRUE(issue) << testing::PrintToString(codes(report));
    EXPECT_EQ(issue->message, folionest::research::kResearchStoreDamaged);
    EXPECT_EQ(issue->path, ".folionest/research.sqlite");
    EXPECT_EQ(issue->repairSafety, "needs-confirmation");
    // The listing fails with the same constant the check uses as its message, so the writer reads
    // the same words in both places.
    EXPECT_EQ(folionest::research::list_research_items(list).error(), folionest::research::kResearchStoreDamaged);
    const std::string id = issue->id;

    auto unconfirmed = repair_project_issues({book, {id}, {}});
    ASSERT_TRUE(unconfirmed) << unconfirmed.error();
    // Choosing the issue is not enough: its id has to stand in the second list too. Without that
    // it is skipped and the store keeps every byte.
    EXPECT_EQ(unconfirmed->skipped, (std::vector<std::string>{id}));
    EXPECT_EQ(read(dir / ".folionest/research.sqlite"), damaged);

    auto confirmed = repair_project_issues({book, {id}, {id}});
    ASSERT_TRUE(confirmed) << confirmed.error();
    EXPECT_EQ(confirmed->repaired, (std::vector<std::string>{id}));
    EXPECT_EQ(issue_of(confirmed->report, "RESEARCH_STORE_CORRUPT"), nullptr);
    // The damaged file is kept under its old name with .damaged added, byte for byte, which frees
    // the original path for a new store.
    EXPECT_EQ(read(dir / ".folionest/research.sqlite.damaged"), damaged);
    auto fresh = folionest::research::list_research_items(list);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_TRUE(fresh->empty());
}
