/*
 * Creates a new book project on disk and reports what was made. The request is first normalized
 * into one set of settings values, which then feed the book file, the starting manuscript units
 * and the settings file. Existing project files are looked for before anything is written. After
 * that come folders, files, manifest, version history and index, in that order, because the later
 * steps work on the folder that the earlier ones filled. The first failure ends the run with its
 * error, and what was already written stays on disk.
 */
#include "project/book_creation.hpp"

#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "health/index_store.hpp"
#include "project/unit_kinds.hpp"
#include "project/book_settings.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "versions/history.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

// A manuscript file that a new book starts with. An empty title leaves the title line out of the
// file, and heading adds the title to the body as well.
struct SeedUnit {
    const char* path;
    const char* unitType;
    const char* title;
    std::int64_t order;
    bool heading;
};

// Gives the starting units for a normalized structure. 'blank' and 'nonfiction' match no case and
// start with an empty manuscript.
std::vector<SeedUnit> seed_units_of(std::string_view structure) {
    if (structure == "short_story") return {{"manuscript/story-draft.md", "chapter", "Story Draft", 1000, false}};
    // The order values put each chapter behind its own act and before the next: Act 1 has 1000,
    // its chapter 1100 and Act 2 2000. The gaps leave room for units in between.
    if (structure == "three_act")
        return {{"manuscript/act-1.md", "act", "Act 1", 1000, true},
                {"manuscript/act-1/chapter-1.md", "chapter", "", 1100, false},
                {"manuscript/act-2.md", "act", "Act 2", 2000, true},
                {"manuscript/act-2/chapter-1.md", "chapter", "", 2100, false},
                {"manuscript/act-3.md", "act", "Act 3", 3000, true},
                {"manuscript/act-3/chapter-1.md", "chapter", "", 3100, false}};
    if (structure == "novel")
        return {{"manuscript/act-1.md", "act", "Act 1", 1000, true},
                {"manuscript/act-1/chapter-1.md", "chapter", "", 1100, false}};
    return {};
}

// An unknown or empty structure becomes 'blank'. 'nonfiction' is kept as a value of its own
// although it seeds no units.
std::string normalize_structure(std::string_view structure) {
    if (structure == "novel" || structure == "three_act" || structure == "nonfiction" || structure == "short_story")
        return std::string(structure);
    return "blank";
}

// The flavor is tested before the book type, so a worldbuilding project of type nonfiction is
// still called 'Untitled Worldbuilding Project'.
std::string default_title(std::string_view flavor, std::string_view book_type) {
    if (flavor == "worldbuilding") return "Untitled Worldbuilding Project";
    if (flavor == "short_story") return "Untitled Story";
    if (flavor == "nonfiction" || book_type == "nonfiction") return "Untitled Nonfiction Book";
    return "Untitled Novel";
}

// Readable wording for the body of the book file; any value other than the first two reads as
// third person.
std::string point_of_view_label(std::string_view pov) {
    if (pov == "first_person") return "First person";
    if (pov == "second_person") return "Second person";
    return "Third person";
}

// Adds the surrounding quotes itself, so an empty value is written as "" and the key keeps an
// explicit empty string.
std::string quoted_value(std::string_view value) { return "\"" + escape_quoted_front_matter_value(value) + "\""; }

// Builds the front matter and then the body. Flavor, book type and point of view are written
// without quotes, so they must already have been normalized, as create_book_project does. Each
// call makes a new id and timestamp, so two calls with the same values give different texts.
std::string book_file_text(const BookSettingsValues& v) {
    std::string t = "---\n";
    t += "id: " + core::new_prefixed_id("book") + "\n";
    t += "type: book\n";
    t += "title: " + quoted_value(v.title) + "\n";
    t += "project_flavor: " + v.projectFlavor + "\n";
    t += "description: " + quoted_value(v.description) + "\n";
    t += "author_name: " + quoted_value(v.authorName) + "\n";
    t += "book_number_optional: " + quoted_value(v.bookNumber) + "\n";
    t += "series_name_optional: " + quoted_value(v.seriesName) + "\n";
    t += "book_type: " + v.bookType + "\n";
    t += "genre: " + quoted_value(v.genre) + "\n";
    t += "audience_age_group: " + quote_front_matter_value(v.audienceAgeGroup) + "\n";
    t += "audience_sex_gender: " + quote_front_matter_value(v.audienceSexGender) + "\n";
    t += "point_of_view: " + v.pointOfView + "\n";
    t += "created_at: " + core::unix_time_stamp() + "\n";
    t += "---\n\n";
    // The body shows title and description as plain Markdown, without the escaping used above. An
    // empty description is replaced by a prompt here, while the front matter keeps it empty.
    const std::string blocks[] = {
        "# " + v.title,
        "## Overview",
        v.description.empty() ? "Write the book's working premise, audience, promise, and revision goals here."
                              : v.description,
        "## Point of View",
        point_of_view_label(v.pointOfView),
        "## Manuscript",
        "Use the Manuscript section for acts, chapters, scenes, sections, and notes.",
        "## Codex",
        "Use the Codex sections for characters, locations, organizations, items, concepts, events, and style.",
        "## Notes",
        "Use Notes for ideas, revision notes, dialogue options, fragments, research notes, AI outputs, and "
        "scratch material.",
    };
    for (const auto& block : blocks) t += block + "\n\n";
    return t;
}

// Something (a file, a folder, a link) stands at the path.

std::expected<void, std::string> make_folder(const fs::path& folder) {
    std::error_code ec;
    // A folder that already exists is no error, so a book can be created in a folder the user has
    // made beforehand.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

}  // namespace

// Built once, on the first call, and shared afterwards. Parents stand before their children, and
// create_book_project both creates this list and reports it.
const std::vector<std::string>& book_folder_list() {
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> list = {".folionest", ".folionest/snapshots", ".folionest/trash", ".folionest/logs",
                                         "manuscript", "assets",           "exports",          "notes",
                                         "codex"};
        for (auto type : kCodexTypeFolders) list.push_back("codex/" + std::string(type));
        return list;
    }();
    return folders;
}

// Renders one manuscript file without writing it. For 'Act 1' with order 1000 and a heading, the
// front matter holds the title and order, and the body starts with '# Act 1'. A chapter with an
// empty title gets neither title line nor heading.
SeedFile render_seed_unit_file(std::string_view relative, std::string_view unit_type, std::string_view title,
                               std::int64_t order, bool heading) {
    std::string t = "---\n";
    t += "id: " + core::new_prefixed_id("manuscript") + "\n";
    t += "type: manuscript_unit\n";
    t += "unit_type: " + std::string(unit_type) + "\n";
    const std::string_view trimmed = core::trim(title);
    if (!trimmed.empty()) t += "title: " + quoted_value(title) + "\n";
    t += "order: " + std::to_string(order) + "\n";
    // Parts and acts do not get this flag, nor does a type that is not a known manuscript unit
    // kind.
    if (is_manuscript_unit_kind(unit_type) && unit_type != "part" && unit_type != "act")
        t += "include_in_manuscript: true\n";
    t += "---\n";
    // A heading needs a title as well: without this test a blank title would leave a bare '#' in
    // the body.
    if (heading && !trimmed.empty()) t += "\n# " + std::string(trimmed) + "\n\n";
    else t += "\n";
    return {std::string(relative), std::move(t)};
}

std::expected<void, std::string> refuse_project_files_in(const fs::path& folder,
                                                        std::initializer_list<std::string_view> guarded) {
    for (std::string_view name : guarded) {
        const fs::path existing = folder / std::string(name);
        std::error_code ec;
        // Looks at the entry itself, so even a link whose target is gone counts as a file in the
        // way.
        const auto status = fs::symlink_status(existing, ec);
        // Tested before ec, because a missing entry may set an error code too. A folder that does
        // not exist yet passes here for the same reason.
        if (status.type() == fs::file_type::not_found) continue;
        // A name too long to look at is no book in the way.
        if (ec) return std::unexpected(core::long_name_error_text(core::io_error_text(ec), "nothing was made"));
        return std::unexpected("Refusing to overwrite existing " + std::string(name) + ": " +
                               core::path_text(existing));
    }
    return {};
}

std::expected<CreateBookResult, std::string> create_book_project(CreateBookRequest request) {
    BookSettingsValues v;
    // The book type comes first because the flavor is normalized against it, and the default title
    // below needs both.
    v.bookType = normalize_book_type(request.bookType);
    v.projectFlavor = normalize_project_flavor(request.projectFlavor, v.bookType);
    v.title = std::string(core::trim(request.title));
    // The title is trimmed before this test, so one made of spaces also gets the default.
    if (v.title.empty()) v.title = default_title(v.projectFlavor, v.bookType);
    v.genre = std::string(core::trim(request.genre));
    v.authorName = std::string(core::trim(request.authorName));
    v.seriesName = std::string(core::trim(request.seriesName));
    v.bookNumber = std::string(core::trim(request.bookNumber));
    v.description = std::string(core::trim(request.description));
    v.audienceAgeGroup = normalize_audience_age_group(request.audienceAgeGroup);
    v.audienceSexGender = normalize_audience_sex_gender(request.audienceSexGender);
    v.pointOfView = normalize_point_of_view(request.pointOfView);
    v.structure = normalize_structure(request.structure);

    auto root = core::absolute_path(request.projectPath, "Project path");
    if (!root) return std::unexpected(root.error());
    const fs::path& book = *root;

    // Never write over another project's files: a book, a series or a
    // manifest already in the folder refuses the request.
    if (auto free = refuse_project_files_in(book, {kBookFile, kSeriesFile, kManifestFile}); !free)
        return std::unexpected(free.error());

    // The seeds are made once and kept, so the paths reported in createdFiles and the files
    // written below come from the same lists.
    const auto units = seed_units_of(v.structure);
    const auto style_seeds = style_codex_seed_files();
    const auto order_seeds = story_order_seed_file();

    // Filled in before the first write, but returned only when every later step has succeeded.
    CreateBookResult result;
    result.projectPath = core::path_text(book);
    result.createdFolders = book_folder_list();
    // The list covers the book file, the settings and the seeds; the manifest, the history and the
    // index are not named in it.
    result.createdFiles = {"book.md", ".folionest/settings.json"};
    for (const auto& unit : units) result.createdFiles.emplace_back(unit.path);
    for (const auto& seed : style_seeds) result.createdFiles.push_back(seed.path);
    for (const auto& seed : order_seeds) result.createdFiles.push_back(seed.path);

    if (auto made = make_folder(book); !made) return std::unexpected(made.error());
    // Relies on the list order, parents first, and stops at the first folder that cannot be made.
    for (const auto& folder : result.createdFolders)
        if (auto made = make_folder(book / folder); !made) return std::unexpected(made.error());

    if (auto written = core::replace_file_atomically(book / "book.md", book_file_text(v)); !written)
        return std::unexpected(written.error());

    for (const auto& unit : units) {
        const SeedFile seed = render_seed_unit_file(unit.path, unit.unitType, unit.title, unit.order, unit.heading);
        const fs::path target = book / seed.path;
        // Act folders are not in book_folder_list: 'manuscript/act-1/chapter-1.md' needs
        // 'manuscript/act-1', which is made here.
        if (auto made = make_folder(target.parent_path()); !made) return std::unexpected(made.error());
        if (auto written = core::replace_file_atomically(target, seed.contents); !written)
            return std::unexpected(written.error());
    }
    // Unlike the loop above, this one makes no parent folders, so a seed in a new place needs its
    // folder in book_folder_list.
    for (const auto* seeds : {&style_seeds, &order_seeds})
        for (const auto& seed : *seeds)
            if (auto written = core::replace_file_atomically(book / seed.path, seed.contents); !written)
                return std::unexpected(written.error());

    if (auto written = core::replace_file_atomically(book / ".folionest" / "settings.json", build_book_settings_json(v));
        !written)
        return std::unexpected(written.error());

    // Built from the folder, so it has to follow the seed files if it is to take them in.
    auto manifest = build_project_manifest(book);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto written = write_project_manifest(book, *manifest); !written) return std::unexpected(written.error());

    // A new book starts with a managed history and its ignore block, but no
    // commit.
    {
        // The enclosing block ends the life of the history handle before the index rebuild starts.
        auto history = versions::open_or_init_book_history(book);
        if (!history) return std::unexpected(history.error());
        if (auto configured = versions::ensure_snapshot_signature_config(history->get()); !configured)
            return std::unexpected(configured.error());
        if (auto ignored = versions::ensure_snapshot_gitignore(book); !ignored) return std::unexpected(ignored.error());
    }

    // Runs last, when all files, the manifest and the history are in place; its report supplies
    // the last two fields of the result.
    auto inspection = health::rebuild_project_index(core::path_text(book));
    if (!inspection) return std::unexpected(inspection.error());
    result.databasePath = inspection->databasePath;
    result.inspection = OrderedJson(*inspection);
    return result;
}

// Only puts the path together; whether the example folder exists is not checked here.
std::expected<std::string, std::string> default_sample_project_path() {
    // The build names the repository root; a compiler cache may make __FILE__ relative.
    const fs::path root = FOLIONEST_REPOSITORY_ROOT;
    return core::path_text(root / "examples" / "the-long-silence");
}

}  // namespace folionest::project
