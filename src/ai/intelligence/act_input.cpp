/*
 * Gathers what an act summary is drafted from: the act's title and the text of its included
 * chapters in book order. A request's path is resolved and checked, the act file is read and must
 * be of kind "act", and the act's folder is walked for chapters. The chapters are then sorted and
 * joined into one Markdown context. Any failed check or unreadable chapter ends the whole run with
 * an error, so a partial context is never returned.
 */
#include "ai/intelligence/act_input.hpp"

#include <limits>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/natural_order.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::intelligence {

namespace fs = std::filesystem;

namespace {

std::string slashes(std::string_view text) { return core::replace_all(text, "\\", "/"); }


// Steps shared by both readers: the path, the file, its kind "act".
std::expected<std::string, std::string> read_act_file(const fs::path& project, std::string_view relative,
                                                      const std::string& actPath) {
    // The check is made on `relative` but the file is opened by `actPath`, so callers must pass
    // two spellings of the same path that differ at most in their slashes.
    auto valid = project::validate_relative_path(relative, "Act path");
    if (!valid) return std::unexpected(valid.error());
    const fs::path file = project / actPath;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::unexpected("Markdown file not found: " + actPath);
    // The regular-file test above follows links, so a link can pass it; where the target really
    // lies is settled here, before anything is read.
    if (auto inside = project::check_target_inside(project, file, "Act path"); !inside)
        return std::unexpected(std::move(inside.error()));
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    auto fm = project::parse_front_matter(*text);
    if (manuscript::manuscript_unit_kind(actPath, fm.entries) != "act")
        return std::unexpected(std::string("Select an act file before drafting an act summary."));
    return std::move(*text);
}

}  // namespace

// A cheap test on the path alone, made before a file is opened; kind and inclusion are judged
// later from the front matter. It expects forward slashes.
bool is_act_chapter_candidate_path(std::string_view relative) {
    if (!project::is_manuscript_path(relative) || manuscript::is_non_unit_manuscript_file(relative)) return false;
    const std::string lower = core::ascii_lower(relative);
    // Matches a whole folder name in any letter case: "part/State/x.md" is out, while
    // "estate/x.md" is not caught by this test.
    if (lower.starts_with("state/") || lower.find("/state/") != std::string::npos) return false;
    const auto slash = lower.rfind('/');
    const std::string_view name = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
    // Catches names such as "one.state.md"; a file named just "state.md" is too short to match.
    if (name.ends_with(".state.md")) return false;
    return !project::is_notes_path(relative);
}

// book_order returns positions in `places`, which line up with `chapters` because both are in the
// same sequence. For the positions 2, 0, 1 the third chapter comes first. Each chapter is moved
// out, so each position may occur only once.
void sort_act_chapters(std::vector<ActChapter>& chapters) {
    std::vector<manuscript::UnitPlace> places;
    places.reserve(chapters.size());
    for (const auto& c : chapters) places.push_back({c.relativePath, c.order, true, true});
    std::vector<ActChapter> sorted;
    sorted.reserve(chapters.size());
    for (std::size_t i : manuscript::book_order(places)) sorted.push_back(std::move(chapters[i]));
    chapters = std::move(sorted);
}

std::expected<std::vector<ActChapter>, std::string> collect_act_chapters(const fs::path& project,
                                                                         const std::string& actPath) {
    // Only the checks matter here; the text is not kept.
    if (auto act = read_act_file(project, actPath, actPath); !act) return std::unexpected(act.error());
    const std::string noChapters = "No included child chapters were found under this act.";
    const std::string lower = core::ascii_lower(actPath);
    // Anything that does not end in ".md" is taken to end in ".mdx", so the path must already be
    // known to be a Markdown file with one of these endings.
    const std::string extension = lower.ends_with(".md") ? ".md" : ".mdx";
    // An act is either a file beside its folder or a file within it: "part-one.md" and
    // "part-one/index.md" both lead to "part-one". The lowercase copy is used for the tests only,
    // so the folder keeps its own letter case.
    std::string folder;
    if (lower.ends_with("/prose" + extension) || lower.ends_with("/index" + extension))
        folder = project::parent_relative_path(actPath).value_or("");
    else
        folder = actPath.substr(0, actPath.size() - extension.size());
    auto validFolder = project::validate_relative_path(folder, "Act folder");
    if (!validFolder) return std::unexpected(validFolder.error());
    const fs::path root = project / *validFolder;
    std::error_code ec;
    // A missing folder gives the same message as one without chapters.
    if (!fs::is_directory(root, ec)) return std::unexpected(noChapters);
    // The walk below follows no link, but it starts inside this folder: a linked one is refused.
    if (auto inside = project::check_target_inside(project, root, "Act folder"); !inside)
        return std::unexpected(std::move(inside.error()));

    std::vector<ActChapter> chapters;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return std::unexpected("IO error for operation on " + root.string() + ": " + core::io_error_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec) return std::unexpected("IO error for operation on " + root.string() + ": " + core::io_error_text(ec));
        const fs::path path = it->path();
        if (project::is_skipped_walk_entry(path, root)) {
            // Leaving out a folder's entry would not keep the walk from entering it, so the
            // descent is switched off as well.
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows links, hence the separate test that keeps linked files out.
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (!project::is_markdown_file(path)) continue;
        // Written relative to the project with forward slashes, the form that `actPath` has, so
        // the comparison below can recognize the act's own file when it lies in the walked folder.
        const std::string relative = slashes(core::utf8_lossy(path.lexically_relative(project).generic_string()));
        if (relative == actPath || !is_act_chapter_candidate_path(relative)) continue;
        auto text = core::read_utf8_file(path);
        if (!text) return std::unexpected(text.error());
        auto fm = project::parse_front_matter(*text);
        if (manuscript::manuscript_unit_kind(relative, fm.entries) != "chapter") continue;
        if (!manuscript::is_included_manuscript_unit(relative, "chapter", fm.entries)) continue;
        std::string title = project::derive_document_title(relative, *text);
        if (title.empty()) title = relative;
        chapters.push_back({project::manuscript_sort_order(relative, fm.entries), relative, std::move(title),
                            std::move(fm.body)});
    }
    // The directory walk promises no order, so the chapters are sorted only once all are
    // collected.
    sort_act_chapters(chapters);
    if (chapters.empty()) return std::unexpected(noChapters);
    return chapters;
}

std::expected<ActSummaryInput, std::string> read_act_summary_input(const fs::path& project,
                                                                   std::string_view relativePath) {
    auto valid = project::validate_relative_path(relativePath, "Act path");
    if (!valid) return std::unexpected(valid.error());
    const std::string actPath = slashes(*valid);
    if (!project::is_manuscript_path(actPath))
        return std::unexpected(std::string("Act summaries can only be generated from manuscript act files."));
    if (project::is_beat_sheet_path(actPath) || project::is_chapter_notes_path(actPath))
        return std::unexpected(std::string("Select the act manuscript file before drafting an act summary."));
    // Also secures the file ending on which the chapter search relies when it cuts off the
    // extension.
    if (!project::is_markdown_file(fs::path(*valid)))
        return std::unexpected("Not a Markdown source file: " + std::string(relativePath));
    auto text = read_act_file(project, *valid, actPath);
    if (!text) return std::unexpected(text.error());
    ActSummaryInput input;
    input.actPath = actPath;
    input.actTitle = project::derive_document_title(actPath, *text);
    if (input.actTitle.empty()) input.actTitle = "Selected act";
    auto chapters = collect_act_chapters(project, actPath);
    if (!chapters) return std::unexpected(chapters.error());
    input.chapters = std::move(*chapters);
    std::vector<std::string> blocks;
    for (std::size_t i = 0; i < input.chapters.size(); ++i) {
        const auto& c = input.chapters[i];
        // The number is the position among the included chapters, not their sort order: chapters
        // with the orders 3 and 7 are headed "Chapter 1" and "Chapter 2".
        blocks.push_back("## Chapter " + std::to_string(i + 1) + ": " + c.title + "\npath: " + c.relativePath + "\n\n" +
                         std::string(core::trim(c.body)));
    }
    // The rule stands only between blocks, so three chapters have two of them.
    input.chapterContext = core::join(blocks, "\n\n---\n\n");
    return input;
}

std::expected<ActSummaryInputResult, std::string> build_act_summary_input_for_manuscript_unit(
    BuildActSummaryInputRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    auto input = read_act_summary_input(*project, request.relativePath);
    if (!input) return std::unexpected(input.error());
    ActSummaryInputResult result;
    result.actTitle = input->actTitle;
    result.chapterCount = input->chapters.size();
    result.chapterContext = input->chapterContext;
    // Paths are in the same order as the blocks of the context, so the first path belongs to
    // "Chapter 1".
    for (const auto& c : input->chapters) result.chapterPaths.push_back(c.relativePath);
    return result;
}

}  // namespace folionest::ai::intelligence
