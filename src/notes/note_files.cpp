/*
 * Builds the text of new notes and chapter-notes sidecars and puts the files into a project. Both
 * commands resolve the project, check the relative path and that the target lies inside the
 * project, then create folders, claim the file exclusively and record it in the manifest. The path
 * checks come before the first write, so a path they refuse leaves nothing on disk.
 * create_project_note makes a new numbered file on each successful call, while
 * open_or_create_chapter_notes_for_manuscript_unit creates a sidecar only when the chapter has
 * none and then returns its content.
 */
#include "notes/note_files.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"

namespace folionest::notes {

namespace fs = std::filesystem;

namespace {

using core::entry_exists;

// Each CR and LF becomes its own space, so CR LF gives two. Front matter is line-based, and a
// break inside a value would start a new line there.
std::string single_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

std::string render_note_file(std::string_view title, std::uint64_t number,
                             std::optional<std::string_view> linked_chapter) {
    // A note without a chapter passes an empty value here, so the linked_chapter key is written in
    // either case.
    const std::string chapter =
        project::quote_front_matter_value(core::trim(single_line(linked_chapter.value_or(""))));
    std::string text = "---\n";
    text += "id: " + core::new_prefixed_id("note") + "\n";
    text += "type: note\n";
    text += "title: \"" + project::escape_quoted_front_matter_value(title) + "\"\n";
    text += "aliases: []\n";
    text += "short_description:\n";
    text += "categories: []\n";
    text += "tags: []\n";
    text += "status: draft\n";
    text += "created_at: unix:" + std::to_string(core::unix_seconds_now()) + "\n";
    text += "updated_at:\n";
    text += "note_type: scratch\n";
    text += "source:\n";
    text += "linked_scene:\n";
    text += "linked_chapter: " + chapter + "\n";
    text += "linked_codex_entries: []\n";
    text += "pinned: false\n";
    text += "favorite: false\n";
    text += "include_in_ai_context: false\n";
    text += "ai_context:\n";
    text += "order: " + std::to_string(number) + "\n";
    text += "---\n\n";
    return text;
}

std::optional<std::string> ensure_section_folder(const fs::path& project, std::string_view section) {
    const auto folders = manuscript::section_folder(section);
    if (folders.empty()) return std::nullopt;
    // Candidates are tried in the order section_folder lists them; with none on disk the first is
    // returned unmade, and create_project_note creates it later.
    for (auto folder : folders)
        if (entry_exists(project / folder)) return std::string(folder);
    return std::string(folders.front());
}

std::string chapter_notes_front_matter(std::string_view chapter) {
    return "---\nid: " + core::new_prefixed_id("chapter_notes") + "\ntype: chapter_notes\nfor: " +
           single_line(chapter) + "\n---\n";
}

// The parent path alone decides folder and chapter link when it is given; the section is consulted
// only when that path is missing or blank. File name, title and order share one number: 3 gives
// note-3.md, "Note 3" and order 3.
std::expected<manuscript::TreeEntryResult, std::string> create_project_note(const CreateProjectNoteRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    std::string start;
    if (request.parentPath && !core::trim(*request.parentPath).empty()) {
        auto checked = project::validate_relative_path(*request.parentPath, "Parent path");
        if (!checked) return std::unexpected(checked.error());
        start = *checked;
    } else {
        auto folder = ensure_section_folder(project, request.section);
        if (!folder) return std::unexpected("No note folder is configured for " + request.section + ".");
        start = *folder;
    }
    // The path tests below and the stored link work on forward slashes, so this comes before them.
    start = project::forward_slashes(start);

    std::optional<std::string> linked;
    // The sidecar case is tested first, so a chapter-notes path links to the chapter it belongs to
    // and not to itself. A beat sheet or a manuscript path that is not Markdown, such as a folder,
    // gets no link.
    if (project::is_chapter_notes_path(start)) {
        linked = manuscript::chapter_notes_target_path(start, {});
    } else if (project::is_manuscript_path(start) && project::is_markdown_file(fs::path(start)) &&
               !project::is_beat_sheet_path(start)) {
        linked = start;
    }
    // A manifest that cannot be read fails the call before anything is
    // written, so a retry never leaves one more note behind.
    if (auto readable = project::check_project_manifest_readable(project); !readable)
        return std::unexpected(readable.error());
    fs::path folder;
    if (linked) {
        const std::string directory = manuscript::chapter_notes_directory(*linked);
        if (auto checked = project::validate_relative_path(directory, "Chapter note directory"); !checked)
            return std::unexpected(checked.error());
        folder = project::join_relative(project, directory);
    } else {
        // A start that names an existing file means the folder that holds it. The error-code
        // overload returns false for a path that does not exist, so a folder still to be created
        // passes through unchanged.
        folder = project::join_relative(project, start);
        std::error_code ec;
        if (fs::is_regular_file(folder, ec)) folder = folder.parent_path();
    }
    // Must precede create_directories, which could otherwise make folders outside the project.
    if (auto inside = project::check_target_inside(project, folder, "Parent path"); !inside)
        return std::unexpected(inside.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    auto first = manuscript::next_prefixed_number_in_folder(folder, "note-");
    if (!first) return std::unexpected(first.error());
    // The callback rejects a number whose file is already in the folder: with note-4.md present, 4
    // is refused.
    auto number = manuscript::free_note_number(core::path_text(project), linked, *first, [&](std::uint64_t n) {
        return !entry_exists(folder / ("note-" + std::to_string(n) + ".md"));
    });
    if (!number) return std::unexpected(number.error());
    const std::string title = "Note " + std::to_string(*number);
    const fs::path file = folder / ("note-" + std::to_string(*number) + ".md");
    const std::string refusal = "Refusing to overwrite existing note: " + core::path_text(file);
    // This early check is not final, as the file may appear right after it; the exclusive creation
    // below settles the matter and reports the same refusal.
    if (entry_exists(file)) return std::unexpected(refusal);
    auto created = create_file_exclusively(file, render_note_file(title, *number, linked));
    if (!created) return std::unexpected(created.error());
    if (!*created) return std::unexpected(refusal);
    const std::string relative = project::forward_slashes(core::path_text(file.lexically_relative(project)));
    if (auto recorded = project::record_manifest_document(project, relative); !recorded) {
        // Taking the file back keeps the folder and the manifest in step. The outcome of the
        // removal is ignored, so the caller gets the manifest error.
        fs::remove(file, ec);
        return std::unexpected(recorded.error());
    }
    return manuscript::TreeEntryResult{manuscript::TreeEntry{
        title, relative, "note", project::path_depth_below(file, project), true, std::nullopt, 0, std::nullopt,
        std::nullopt, linked, std::nullopt, std::nullopt}};
}

// Accepts only a chapter's prose file. The tests on the path string run first, then the file must
// exist, so no sidecar is made for a chapter that is not there.
std::expected<manuscript::MarkdownDocument, std::string> open_or_create_chapter_notes_for_manuscript_unit(
    const OpenOrCreateChapterNotesRequest& request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    if (auto checked = project::validate_relative_path(request.relativePath, "Manuscript path"); !checked)
        return std::unexpected(checked.error());
    const std::string chapter = project::forward_slashes(request.relativePath);
    if (!project::is_manuscript_path(chapter))
        return std::unexpected("Chapter notes can only be linked to manuscript files.");
    if (project::is_beat_sheet_path(chapter) || project::is_chapter_notes_path(chapter))
        return std::unexpected("Select the chapter prose file before opening its notes.");
    if (!project::is_markdown_file(fs::path(chapter)))
        return std::unexpected("Not a Markdown source file: " + request.relativePath);
    std::error_code ec;
    if (!fs::is_regular_file(project::join_relative(*project, chapter), ec))
        return std::unexpected("Markdown file not found: " + chapter);
    if (auto inside = project::check_target_inside(*project, project::join_relative(*project, chapter), "Manuscript path");
        !inside)
        return std::unexpected(inside.error());
    const std::string sidecar = manuscript::chapter_notes_path_for_unit(chapter);
    if (auto checked = project::validate_relative_path(sidecar, "Chapter notes path"); !checked)
        return std::unexpected(checked.error());
    const fs::path full = project::join_relative(*project, sidecar);
    if (auto inside = project::check_target_inside(*project, full, "Chapter notes path"); !inside)
        return std::unexpected(inside.error());
    if (!entry_exists(full)) {
        fs::create_directories(full.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        auto created = create_file_exclusively(full, chapter_notes_front_matter(chapter));
        if (!created) return std::unexpected(created.error());
        // False means the file turned up between the test and the claim; its text is kept and read
        // below, and only a file made here is recorded.
        if (*created) {
            if (auto recorded = project::record_manifest_document(*project, sidecar); !recorded)
                return std::unexpected(recorded.error());
        }
    }
    return manuscript::read_markdown_document(core::path_text(*project), sidecar);
}

}  // namespace folionest::notes
