// Path arguments holding a NUL: the system calls would see them cut there, so
// they are refused while the arguments are read, before any body runs.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>

#include "commands/table.hpp"
#include "core/decode.hpp"
#include "core/free_names.hpp"
#include "core/json.hpp"
#include "preferences/personas.hpp"
#include "project/library_fixture.hpp"

namespace folionest::commands {
namespace {

namespace fs = std::filesystem;
using folionest::testing::Answer;
using folionest::testing::call_command;
using folionest::testing::LibraryHome;
using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// The length is given because a plain C string would end at the NUL and hold just "manuscript".
// The 24 bytes are 10 for that word, 1 for the NUL and 13 for "/chapter-1.md", so a system call
// reading this path would act on the whole manuscript folder.
const std::string kCut("manuscript\0/chapter-1.md", 24);

// Every key that carries a path in some request record or flat argument.
const std::vector<std::string> kPathKeys = {
    "afterPath",       "archivePath",    "assetRef",     "bookPath",         "chapterPath",
    "characterPath",   "destinationParentPath",          "destinationPath",  "documentPath",
    "entryPath",       "existingCodexPath",              "files",            "folderPath",
    "imageSrc",        "itemPath",       "linkedTargetPath", "newImageSrc",  "notePath",
    "oldImageSrc",     "outputPath",     "parentPath",   "path",             "projectPath",
    "referenceCoverPath", "referenceImageRefs",          "relativePath",     "seriesPath",
    "soulPath",        "sourcePath",     "targetParentPath", "targetPath",   "trashId",
    "snapshotId"};

// These two keys carry a list of paths, so the tests wrap their bad value in a one-item array; a
// bare string could be refused for its type instead of its path.
bool is_list_key(std::string_view key) { return key == "files" || key == "referenceImageRefs"; }

// Ties kPathKeys to core::is_path_key, so a key that function does not know fails here by name. In
// the opposite list, "pathway" shows that beginning with "path" is not enough.
TEST(PathArguments, KeysThatNamePaths) {
    for (const auto& key : kPathKeys) EXPECT_TRUE(core::is_path_key(key)) << key;
    for (const char* text : {"markdown", "title", "name", "section", "message", "id", "content", "body", "prompt",
                             "query", "url", "pathway"})
        EXPECT_FALSE(core::is_path_key(text)) << text;
    struct Label { const char* key; const char* sentence; };
    // The label is not always the key split into words: "relativePath" becomes "Relative path",
    // but "files" becomes the singular "File path" and "imageSrc" has its ending written out as
    // "source".
    for (auto [key, sentence] : std::initializer_list<Label>{
             {"relativePath", "Relative path cannot contain null bytes."},
             {"destinationParentPath", "Destination parent path cannot contain null bytes."},
             {"files", "File path cannot contain null bytes."},
             {"imageSrc", "Image source cannot contain null bytes."},
             {"assetRef", "Asset reference cannot contain null bytes."}})
        EXPECT_EQ(core::null_byte_refusal(key), sentence);
}

// Every command of the table that reads a path refuses a NUL in it. Those
// that read no arguments, or only preferences, are not called: their bodies
// would run.
TEST(PathArguments, EveryCommandRefusesANulInAPath) {
    LibraryHome home;
    // These names must stand in kCommandTable, because the size of this set is taken off the
    // table's size at the end. A name the table lacks would skip nothing and put the count out.
    const std::set<std::string> read_nothing = {
        "default_sample_project_path", "empty_wastebasket",         "list_trashed_projects",
        "get_editor_preferences",      "get_openai_api_key_status", "get_openai_api_key_for_testing",
        "list_openai_models",          "save_editor_preferences"};
    // These are still called and must fail, but for another reason than a NUL, so for them the
    // usual ending has to be absent.
    const std::set<std::string> take_no_path = {"save_openai_api_key", "cancel_openai_image",
                                                "cancel_ai_chat_response"};
    Json record = Json::object();
    Json args = Json::object();
    for (const auto& key : kPathKeys) {
        const Json value = is_list_key(key) ? Json::array({kCut}) : Json(kCut);
        record[key] = value;
        args[key] = value;
    }
    // Some commands read flat keys and others a record under "request". With the bad values in
    // both places, one set of arguments serves the whole table, whatever a command calls its path.
    args["request"] = record;
    std::size_t refused = 0;
    for (const auto& spec : kCommandTable) {
        const std::string name(spec.name);
        if (read_nothing.contains(name)) continue;
        auto answer = call_command(name, args);
        EXPECT_FALSE(answer.ok) << name << ": " << answer.text;
        const bool said = answer.error().ends_with("cannot contain null bytes.");
        EXPECT_EQ(said, !take_no_path.contains(name)) << name << ": " << answer.error();
        refused += said;
    }
    // The exact total keeps the loop from passing on too few commands: what remains of the table
    // after the two sets are taken off must have given the NUL sentence.
    EXPECT_EQ(refused, kCommandTable.size() - read_nothing.size() - take_no_path.size());
}

// The program's working folder is no folder the writer chose: a book or
// library path that is empty or relative is refused by every command, and
// nothing is written there, even when that folder holds a book.
TEST(PathArguments, EveryCommandRefusesAnEmptyOrRelativeBookPath) {
    LibraryHome home;
    // The working folder is itself a book and holds another called "rel". A command that resolved
    // "" or "rel" against it would find a real book, and then succeed or change something, which
    // the checks below would show.
    const fs::path here = home.home.path() / "working";
    ASSERT_TRUE(home.create_book("working", "Here", "novel", home.home.path()).ok);
    ASSERT_TRUE(home.create_book("rel", "Rel", "novel", here).ok);
    // Maps each path below the folder to its bytes, with "/" for a folder, so comparing two maps
    // shows added, removed and rewritten entries alike.
    const auto listing = [&here] {
        std::map<std::string, std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(here))
            out[entry.path().string()] = entry.is_directory() ? "/" : read_file(entry.path());
        return out;
    };
    const auto before = listing();
    const fs::path was = fs::current_path();
    fs::current_path(here);
    // The working folder belongs to the whole process, so it must be put back for later tests. The
    // destructor does that however the test body is left, and because back is declared after home
    // it runs before home is destroyed.
    struct Back {
        fs::path to;
        ~Back() { fs::current_path(to); }
    } back{was};

    const std::set<std::string> read_nothing = {
        "default_sample_project_path", "empty_wastebasket",         "list_trashed_projects",
        "get_editor_preferences",      "get_openai_api_key_status", "get_openai_api_key_for_testing",
        "list_openai_models",          "save_editor_preferences",   "save_openai_api_key",
        "cancel_openai_image",         "cancel_ai_chat_response"};
    // An empty parent folder means the default library there.
    const std::set<std::string> empty_is_default = {"list_library_projects", "list_shelf_projects"};
    // Lists the chat's tools from the request alone, never looking at a folder.
    const std::string no_folder = "preview_ai_chat_tools";
    // Printing and parsing again turns the OrderedJson value into the plain Json type the record
    // is built from.
    const Json config = Json::parse(core::to_compact_json(OrderedJson(preferences::default_persona_config("coach"))));
    for (const std::string bad : {"", "rel"}) {
        // The fields that are no plain text; every other missing field is
        // filled with a text as the decoder names it.
        Json record = {{"position", "after"}, {"settings", Json::object()}, {"coverIndex", 0},
                       {"anchorStart", 0}, {"anchorEnd", 1}, {"cursorOffset", 0}, {"selectionAnchorOffset", 0},
                       {"selectionHeadOffset", 0}, {"viewportAnchorOffset", 0}, {"scrollTop", 0.0},
                       {"totalMs", 1.0}, {"marks", Json::array()}, {"metadata", Json::object()},
                       {"shelved", false}, {"issueIds", Json::array()}, {"config", config}, {"section", "Notes"},
                       {"messages", {{{"role", "user"}, {"content", "Hello"}}}}};
        for (const auto& key : kPathKeys) record[key] = is_list_key(key) ? Json::array({bad}) : Json(bad);
        for (const auto& spec : kCommandTable) {
            const std::string name(spec.name);
            if (read_nothing.contains(name)) continue;
            Json args = record;
            args["request"] = record;
            Answer answer;
            // Learns a command's text fields from its own errors: an answer ending in "missing
            // field `title`" puts "Text" under title in both places and the command is called
            // again. The loop stops at the first other answer, and 30 tries bound it in case
            // filling a field does not help.
            for (int tries = 0; tries < 30; ++tries) {
                answer = call_command(name, args);
                static const std::regex missing("missing field `([A-Za-z]+)`$");
                std::smatch field;
                const std::string error = answer.error();
                if (answer.ok || !std::regex_search(error, field, missing)) break;
                args[field[1].str()] = "Text";
                args["request"][field[1].str()] = "Text";
            }
            const std::string error = answer.error();
            // A refusal counts only if the arguments could be read. Otherwise a command still
            // lacking a field, or given one of the wrong type, would pass the next check without
            // having judged its path.
            EXPECT_FALSE(error.starts_with("invalid args")) << name << ": " << error;
            // The two listing commands are excused for the empty path alone and must still refuse
            // "rel"; the tools preview is excused for both values.
            if ((bad.empty() && empty_is_default.contains(name)) || name == no_folder) continue;
            EXPECT_FALSE(answer.ok) << name << " \"" << bad << "\": " << answer.text;
        }
    }
    EXPECT_EQ(listing(), before);
    // The sentences, for the calls the writer meets first.
    for (const char* name : {"create_series_project", "create_book_project"}) {
        // The same request is sent twice, first with an empty path and then with "rel", because
        // the two cases have separate sentences.
        Json request = {{"title", "T"}, {"bookType", "fiction"}, {"structure", "blank"}, {"projectPath", ""}};
        EXPECT_EQ(call_command(name, {{"request", request}}).error(), "Project path is empty.");
        request["projectPath"] = "rel";
        EXPECT_EQ(call_command(name, {{"request", request}}).error(),
                  "Project path must be a full path (one that starts with \"/\"), not \"rel\".");
    }
    EXPECT_EQ(call_command("open_folionest_project", {{"projectPath", "rel/"}}).error(),
              "Project path must be a full path (one that starts with \"/\"), not \"rel/\".");
    EXPECT_EQ(call_command("list_library_projects", {{"parentPath", "rel"}}).error(),
              "Library folder must be a full path (one that starts with \"/\"), not \"rel\".");
    // Compared again because the calls since the last comparison include two commands that create
    // projects.
    EXPECT_EQ(listing(), before);
}

// The calls that acted on another path: each is refused and the book stays.
TEST(PathArguments, ANulNeverActsOnAnotherPath) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("book", "Book").ok);
    const fs::path book = home.library() / "book";
    // These files make the cut paths real: "manuscript" and "assets" exist, so a command that lost
    // the part after the NUL would find something to trash, delete or rename.
    write_file(book / "manuscript/chapter-1.md", "---\ntitle: One\n---\nWords.\n");
    write_file(book / "assets/x.png", "png");
    const std::string project = book.string();
    struct Call { const char* name; Json args; const char* refusal; };
    // Requests come both as objects and as arrays whose items are matched to fields by position. A
    // path of one NUL would be cut to nothing, which leaves the book folder itself. In the "files"
    // row a good path stands before the bad one, so one bad item must refuse the whole request.
    const std::vector<Call> calls = {
        {"trash_manuscript_entry", {{"request", {{"projectPath", project}, {"relativePath", kCut}}}},
         "Relative path"},
        {"trash_manuscript_entry", {{"request", {{"projectPath", project}, {"relativePath", std::string(1, '\0')}}}},
         "Relative path"},
        {"trash_manuscript_entry", {{"request", Json::array({project, kCut})}}, "Relative path"},
        {"delete_project_asset",
         {{"request", {{"projectPath", project}, {"assetRef", std::string("assets\0/x.png", 13)}}}},
         "Asset reference"},
        {"move_to_project_trash", {{"request", {{"projectPath", project}, {"files", {"book.md", kCut}}}}},
         "File path"},
        {"rename_manuscript_entry",
         {{"request", {{"projectPath", project}, {"relativePath", kCut}, {"title", "Other"}}}}, "Relative path"},
        {"save_markdown_document",
         {{"request", Json::array({project, std::string("book.md\0.md", 10), "overwritten"})}}, "Relative path"},
        {"read_markdown_document", {{"projectPath", project}, {"relativePath", kCut}}, "Relative path"},
        {"list_tree_entries", {{"projectPath", project + std::string("\0/x", 3)}, {"section", "Manuscript"}},
         "Project path"},
    };
    const std::string before = read_file(book / "book.md");
    for (const auto& call : calls) {
        auto answer = call_command(call.name, call.args);
        EXPECT_FALSE(answer.ok) << call.name;
        // In the app's words alone, not as arguments that could not be read.
        EXPECT_EQ(answer.error(), std::string(call.refusal) + " cannot contain null bytes.") << call.name;
    }
    EXPECT_EQ(read_file(book / "manuscript/chapter-1.md"), "---\ntitle: One\n---\nWords.\n");
    EXPECT_EQ(read_file(book / "assets/x.png"), "png");
    EXPECT_EQ(read_file(book / "book.md"), before);
    // The missing folder shows that nothing was put in the book's wastebasket on the way to a
    // refusal.
    EXPECT_FALSE(fs::exists(book / ".folionest/wastebasket/items"));
}

// A name the system calls see cut short meets the same taken name on every
// try: each search stops with a sentence instead of running for ever.
TEST(PathArguments, FreeNameSearchesAreBounded) {
    TempDir dir;
    write_file(dir / "source.md", "s");
    fs::create_directories(dir / "folder");
    const std::string cut(1, '\0');
    const auto started = std::chrono::steady_clock::now();
    // The searches run while this list is built, in the order written, so the clock has to start
    // before it. The two moves share source.md, which is there for the second only because the
    // first fails.
    const std::vector<std::pair<const char*, std::expected<fs::path, std::string>>> searches = {
        {"create_free_folder", core::create_free_folder(dir / "folder", cut)},
        {"move_to_free_name", core::move_to_free_name(dir / "source.md", dir / "folder", cut)},
        {"move_file_to_free_name", core::move_file_to_free_name(dir / "source.md", dir / "folder", cut)},
    };
    for (const auto& [what, found] : searches) {
        ASSERT_FALSE(found) << what << " took " << found->string();
        // The NUL is shown as U+FFFD, the replacement character, so the sentence stays printable.
        EXPECT_EQ(found.error(), "Folionest found no free name for \uFFFD in " + (dir / "folder").string() +
                                     " after 10000 tries.")
            << what;
    }
    // One limit for the three searches together, which is up to 30,000 tries.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(read_file(dir / "source.md"), "s");
}

}  // namespace
}  // namespace folionest::commands
