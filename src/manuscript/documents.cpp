/*
 * Reads and saves the Markdown documents of a project and serves what an editor needs beside them:
 * titles, section overviews, beat sheets, cursor positions and the pictures behind links. Paths
 * come in as text relative to the project, are checked before use, and failures travel back as
 * text in std::expected. Plain reads and finished saves both end in document_of_text, so a
 * document gets its title the same way on either route. Saving looks at the file on disk and
 * writes it under one book lock, and the public save only rewords disk errors. Cursor positions
 * stay out of the documents, in an SQLite table keyed by the document's path with forward slashes.
 */
#include "manuscript/documents.hpp"

#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/prompt_sidecar.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "notes/affordances_store.hpp"
#include "project/book_lock.hpp"
#include "project/book_settings.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"


namespace folionest::manuscript {

namespace fs = std::filesystem;

namespace {

// Decides whether a save goes to the book root instead of the project path. The path is compared
// in lower case with forward slashes, so "Codex\Items\ring.md" matches "codex/". Each prefix ends
// in a slash, which keeps "items-old/ring.md" from matching.
bool is_codex_save_path(std::string_view relative) {
    const std::string form = core::ascii_lower(project::forward_slashes(relative));
    for (auto prefix : {"codex/", "characters/", "people/", "locations/", "organizations/", "items/", "concepts/",
                        "events/", "style/"})
        if (form.starts_with(prefix)) return true;
    return false;
}

}  // namespace

// Only a manuscript file whose unit kind is "chapter" gets a numbered title; other documents take
// the derived one. The words come from the content passed in, which need not be on disk yet, while
// the number is looked up by project and path.
std::expected<std::string, std::string> markdown_document_title(const fs::path& project, std::string_view relative,
                                                                std::string_view content) {
    const auto entries = project::front_matter_entries(content);
    const std::string path = project::forward_slashes(relative);
    if (project::is_manuscript_path(relative) && manuscript_unit_kind(path, entries) == "chapter") {
        // The front matter is cut off first, so its lines cannot be taken for the chapter's own
        // heading.
        const std::string own = chapter_own_title(entries, content.substr(project::front_matter_body_start(content)));
        auto number = chapter_number_of(project, relative);
        // An error here means that the lookup failed. A chapter that simply has no number comes
        // back as an empty value inside a successful result and goes on to numbered_chapter_title.
        if (!number) return std::unexpected(number.error());
        return numbered_chapter_title(own, *number);
    }
    return project::derive_document_title(relative, content);
}

// Checks run from cheap to costly: the path text, then the kind of file, then its place inside the
// project, and only then are the bytes read. The content is moved on to document_of_text, which
// adds the title.
std::expected<MarkdownDocument, std::string> read_markdown_document(std::string_view project_path,
                                                                    std::string_view relative_path) {
    auto project = project::resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    if (auto checked = project::validate_relative_path(relative_path, "Document path"); !checked)
        return std::unexpected(checked.error());
    // Every later step sees '/' separators, whatever the page sent.
    const std::string relative = project::forward_slashes(relative_path);
    const fs::path full = project::join_relative(*project, relative);
    // The error code form of the file check does not throw, so a file that cannot be looked at is
    // reported as not found.
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return std::unexpected("Markdown file not found: " + relative);
    if (!project::is_markdown_file(full)) return std::unexpected("Not a Markdown file: " + relative);
    if (auto inside = project::check_target_inside(*project, full, "Document path"); !inside)
        return std::unexpected(inside.error());
    auto content = core::read_utf8_file(full);
    if (!content) return std::unexpected(content.error());
    return document_of_text(*project, relative, std::move(*content));
}

// Nothing here compares the text with the disk, so the caller must vouch for it. The title has to
// be worked out before the content is moved into the result, because it is read from that same
// string.
std::expected<MarkdownDocument, std::string> document_of_text(const fs::path& project, std::string_view relative,
                                                              std::string content) {
    auto title = markdown_document_title(project, relative, content);
    if (!title) return std::unexpected(title.error());
    return MarkdownDocument{core::path_text(project), std::string(relative), std::move(*title), std::move(content)};
}

namespace {

// Does the whole save: checks the path, takes the lock, compares the disk with what the page
// expects, then either replaces the file or writes a copy beside it. The returned document names
// the base folder actually used, which for codex paths is the book root and not the path in the
// request.
std::expected<DocumentResult, std::string> write_markdown_document(const SaveMarkdownDocumentRequest& request) {
    if (auto checked = project::validate_relative_path(request.relativePath, "Document path"); !checked)
        return std::unexpected(checked.error());
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    // Everything below works from this base, including the lock, the inside check and the
    // manifest, so the choice must be made before the target is joined.
    fs::path base = *project;
    if (is_codex_save_path(request.relativePath)) {
        auto book = project::resolve_book_root(request.projectPath);
        if (!book) return std::unexpected(book.error());
        base = *book;
    }
    const fs::path target = project::join_relative(base, request.relativePath);
    if (!project::is_markdown_file(target))
        return std::unexpected("Not a Markdown file: " + request.relativePath);
    if (auto inside = project::check_target_inside(base, target, "Document path"); !inside)
        return std::unexpected(inside.error());
    if (auto shallow = project::check_history_depth(base, target, "Document path"); !shallow)
        return std::unexpected(shallow.error());
    // From the look at the file to the rename over it no other program of the
    // app writes it: of two saves over the same text only one is told "saved".
    std::optional<project::BookLock> lock;
    // The lock is moved into the optional so that it outlives this if statement and can be dropped
    // early by reset(). A return on any path before that destroys it with the function's other
    // locals.
    if (auto taken = project::BookLock::take(base)) lock.emplace(std::move(*taken));
    else return std::unexpected(taken.error());
    // The hash counts only when the page sent one and the save would replace the file. With
    // keepAsCopy set the source is left as it is, so a changed or deleted source must not stop the
    // copy.
    const bool checked = request.expectedHash && !request.keepAsCopy.value_or(false);
    std::error_code ec;
    if (fs::exists(target, ec)) {
        // fs::status follows symbolic links, so a link to a folder is refused as a folder, and a
        // link to a regular file passes.
        const auto type = fs::status(target, ec).type();
        if (type == fs::file_type::directory)
            return std::unexpected("There is a folder at " + project::forward_slashes(request.relativePath) +
                                   ", so the document was not saved there. Choose another name and try again.");
        // A socket or a device opens as no file at all.
        if (type != fs::file_type::regular) return std::unexpected(core::not_regular_file_text(target));
        auto existing = core::read_file_bytes(target);
        // What stands there is no chapter at all (a pipe, a device).
        if (!existing && !fs::is_regular_file(target, ec)) return std::unexpected(existing.error());
        // A file whose bytes are not text is never replaced by an editor save.
        if (existing && !core::is_valid_utf8(*existing)) return std::unexpected(core::read_utf8_file(target).error());
        // Words another program wrote since the page read the file are never
        // written over unseen (the same text arriving twice is no change).
        if (existing && checked && core::fnv1a_hex(*existing) != *request.expectedHash &&
            *existing != request.markdown)
            return std::unexpected(std::string(kDocumentChangedOnDisk));
    } else if (checked) {
        // The page read this file: another program deleted or moved it since,
        // and the writer chooses whether it comes back.
        return std::unexpected(std::string(kDocumentGoneFromDisk));
    }
    // Folders are made only after the path, type and hash checks, so a save refused by them leaves
    // no empty folders behind.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // This path and the text below start as what was sent. The copy branch changes both, and
    // together they describe the returned document.
    std::string normalized = project::forward_slashes(request.relativePath);
    std::string text = request.markdown;
    if (request.keepAsCopy.value_or(false)) {
        // The copy is a document of its own: it does not share the file's id.
        if (auto id = project::front_matter_value(project::front_matter_entries(text), "id")) {
            // The new id keeps the kind in front of the first dot: "chapter.ab12" leads to a fresh
            // id with the prefix "chapter", and an id without a dot gets "document". A text with
            // no id is left without one.
            const auto dot = id->find('.');
            text = project::set_front_matter_field(
                text, "id", core::new_prefixed_id(dot == std::string::npos ? "document" : id->substr(0, dot)));
        }
        // Notes and other files that are not manuscript units keep this name and their title;
        // write_bytes_to_free_name then settles the final name.
        std::string name = target.filename().string();
        if (const auto entries = project::front_matter_entries(text);
            project::is_manuscript_path(normalized) && !is_non_unit_manuscript_file(normalized) &&
            is_manuscript_unit_kind(manuscript_unit_kind(normalized, entries))) {
            // A copy kept for safety is no part of the printed book: it says
            // whose it is and sorts right after its source (same order, a
            // name that follows the source's).
            std::string copy_title;
            // A chapter's own title is used here, not the numbered one, so the stored title does
            // not carry a number that may change. "The Storm" becomes "The Storm (my copy)".
            if (manuscript_unit_kind(normalized, entries) == "chapter") {
                copy_title = chapter_own_title(entries, std::string_view(text).substr(project::front_matter_body_start(text)));
                if (copy_title.empty()) {
                    // A failed number lookup is treated like a chapter without a number, because
                    // keeping the writer's text matters more here than an exact title.
                    auto number = chapter_number_of(base, normalized);
                    copy_title = "My copy of " + numbered_chapter_title("", number ? *number : std::nullopt);
                } else {
                    copy_title += " (my copy)";
                }
            } else {
                copy_title = project::derive_document_title(normalized, text) + " (my copy)";
            }
            // The value is written between double quotes, so quotes inside the title have to be
            // escaped first or they would end it early.
            text = project::put_front_matter_field(
                text, "title", "\"" + project::escape_quoted_front_matter_value(copy_title) + "\"");
            text = project::put_front_matter_field(text, "include_in_manuscript", "false");
            // "chapter-2.md" gives "chapter-2.my-copy.md". The extension stays last, so the copy
            // is still a Markdown file.
            name = target.stem().string() + ".my-copy" + target.extension().string();
        }
        auto copy = core::write_bytes_to_free_name(target.parent_path(), name, text);
        if (!copy) return std::unexpected(copy.error());
        // The free name may differ from the one asked for, so the path is taken from the file
        // really written. Without this the manifest and the returned document would point at the
        // source.
        normalized = project::relative_text(*copy, base);
        if (auto recorded = project::record_manifest_document(base, normalized); !recorded)
            return std::unexpected(recorded.error());
    } else {
        // Only a path that is exactly "book.md" at the base matches, in this letter case. It goes
        // through save_book_file, while other documents are replaced directly and atomically.
        if (normalized == "book.md") {
            if (auto saved = project::save_book_file(base, request.markdown); !saved)
                return std::unexpected(saved.error());
        } else if (auto written = core::replace_file_atomically(target, request.markdown); !written) {
            return std::unexpected(written.error());
        }
    }
    // The write is over, so other programs need not wait while the title is worked out.
    lock.reset();
    // The file now holds exactly the text sent: it is not read back.
    auto document = document_of_text(base, normalized, std::move(text));
    if (!document) return std::unexpected(document.error());
    return DocumentResult{std::move(*document)};
}

// How a sentence names the document a save left unwritten: "Chapter 2",
// "Chapter 2: The Storm", a note's title, else its file name.
std::string unsaved_document_name(const SaveMarkdownDocumentRequest& request) {
    // This runs after a failed save, so it never fails itself: if the project or the title cannot
    // be had, the file name is used. The title is read from the unsaved text in the request.
    const std::string relative = project::forward_slashes(request.relativePath);
    if (auto project = project::resolve_project_path(request.projectPath)) {
        if (auto title = markdown_document_title(*project, relative, request.markdown); title && !title->empty()) {
            // Finds where the leading digits end. For "2: The Storm" that is 1 and ": " follows,
            // so "Chapter " is put in front. "Chapter 2" gives 0 and "1984" gives npos, and both
            // stay as they are.
            const std::size_t digits = title->find_first_not_of("0123456789");
            if (digits > 0 && digits != std::string::npos && title->compare(digits, 2, ": ") == 0)
                return "Chapter " + *title;
            return *title;
        }
    }
    return core::path_text(fs::path(relative).filename());
}

}  // namespace

// Only errors that disk_problem_in recognises are reworded with the document's name. Other
// refusals pass through word for word, so a caller can still compare them with the constants in
// the header.
std::expected<DocumentResult, std::string> save_markdown_document(const SaveMarkdownDocumentRequest& request) {
    auto saved = write_markdown_document(request);
    if (saved || !core::disk_problem_in(saved.error())) return saved;
    return std::unexpected(core::disk_error_text(std::move(saved.error()), unsaved_document_name(request) + " was not saved"));
}

// An empty optional means that the section is unknown or has no file yet, which is no error.
// Errors are kept for a project that cannot be resolved or a file that is there but cannot be
// read.
std::expected<std::optional<MarkdownDocument>, std::string> find_section_document(std::string_view project_path,
                                                                                  std::string_view section) {
    auto project = project::resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    // The order within each list is the order of preference. For "Overview", README.md is opened
    // only when neither overview.md nor book.md is a regular file. Section words are matched
    // exactly, letter case included.
    static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kCandidates = {
        {"Overview", {"overview.md", "book.md", "README.md"}},
        {"Manuscript",
         {"manuscript/overview.md", "manuscript/chapter-1.md", "books/book-1/book-1-arc.md",
          "books/book-1/book-1-prose-compilation.md"}},
        {"Characters",
         {"codex/characters/overview.md", "characters/characters-compilation.md", "characters/oren-valcask.md"}},
        {"Locations", {"codex/locations/overview.md", "locations/locations-compilation.md"}},
        {"Organizations", {"codex/organizations/overview.md", "organizations/concord.md"}},
        {"Items", {"codex/items/overview.md"}},
        {"Concepts",
         {"codex/concepts/overview.md", "concepts/overview.md", "terms-to-remember.md",
          "concord-technical-handbook/glossary.md"}},
        {"Events",
         {"codex/events/overview.md", "timeline/book-timeline.md", "concord-technical-handbook/chronology.md"}},
        {"Style", {"codex/style/series-style-guide.md", "STYLE.md", "my-writing-style.md"}},
        {"Notes", {"notes/overview.md"}},
        {"Sources", {"sources/overview.md"}},
        {"Visuals", {"visuals/overview.md"}},
        {"Reports", {"reports/overview.md"}},
        {"Coaching", {"coaching/overview.md"}},
        {"Publishing", {"publishing/overview.md", "ai-disclaimer.md"}},
    };
    for (const auto& [word, candidates] : kCandidates) {
        if (word != section) continue;
        for (auto candidate : candidates) {
            std::error_code ec;
            if (!fs::is_regular_file(*project / candidate, ec)) continue;
            auto document = read_markdown_document(core::path_text(*project), candidate);
            // A candidate that exists but cannot be read ends the search with its error, so a less
            // fitting file is not shown in its place.
            if (!document) return std::unexpected(document.error());
            return std::optional<MarkdownDocument>(std::move(*document));
        }
    }
    return std::optional<MarkdownDocument>();
}

// Markdown entries go on to read_markdown_document. A PDF is only looked up, never read: its
// document has empty content and the file name as title.
std::expected<MarkdownDocument, std::string> read_tree_entry(std::string_view project_path,
                                                             std::string_view relative_path) {
    auto extension_is_pdf = [](std::string_view path) {
        // The dot is searched only in the last part of the path, so a folder such as
        // "v1.pdf/notes" does not count. "exports/Book.PDF" does, since the letter case of the
        // extension is ignored.
        const auto slash = path.find_last_of("/\\");
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        const auto dot = name.rfind('.');
        return dot != std::string_view::npos && core::equals_ascii_ci(name.substr(dot + 1), "pdf");
    };
    if (!extension_is_pdf(relative_path)) return read_markdown_document(project_path, relative_path);
    auto project = project::resolve_project_path(project_path);
    if (!project) return std::unexpected(project.error());
    if (auto checked = project::validate_relative_path(relative_path, "Export path"); !checked)
        return std::unexpected(checked.error());
    const fs::path full = project::join_relative(*project, relative_path);
    std::error_code ec;
    if (!fs::is_regular_file(full, ec)) return std::unexpected("Export file not found: " + std::string(relative_path));
    // Slashes are unified before the prefix test, so "exports\book.pdf" is accepted just like
    // "exports/book.pdf".
    const std::string normalized = project::forward_slashes(relative_path);
    if (!normalized.starts_with("exports/")) return std::unexpected("Export path must stay inside the exports folder.");
    const std::string name = full.filename().native();
    std::optional<std::string> title;
    // A file name that is not valid UTF-8 leaves the title empty instead of failing the whole
    // entry.
    if (core::is_valid_utf8(name)) title = name;
    return MarkdownDocument{core::path_text(*project), normalized, title, ""};
}

// The "for" field holds the chapter's path as given and ties the sheet to its chapter. Each call
// makes a new id, so the result is meant for a new sheet only.
std::string beat_sheet_front_matter(std::string_view chapter) {
    return "---\nid: " + core::new_prefixed_id("beat_sheet") + "\ntype: beat_sheet\nfor: " + std::string(chapter) +
           "\n---\n";
}

// Calling this again for the same chapter opens the sheet made the first time. The chapter itself
// must exist as a Markdown file in the manuscript before a sheet is made for it.
std::expected<MarkdownDocument, std::string> open_or_create_beat_sheet_for_manuscript_unit(
    const OpenOrCreateBeatSheetRequest& request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    if (auto checked = project::validate_relative_path(request.relativePath, "Manuscript path"); !checked)
        return std::unexpected(checked.error());
    const std::string chapter = project::forward_slashes(request.relativePath);
    if (!project::is_manuscript_path(chapter))
        return std::unexpected("Beat sheets can only be linked to manuscript files.");
    // Without this test a beat sheet could be given a beat sheet of its own.
    if (project::is_beat_sheet_path(chapter))
        return std::unexpected("Select the chapter prose file before opening its beat sheet.");
    if (!project::is_markdown_file(fs::path(chapter)))
        return std::unexpected("Not a Markdown source file: " + request.relativePath);
    std::error_code ec;
    if (!fs::is_regular_file(project::join_relative(*project, chapter), ec))
        return std::unexpected("Markdown file not found: " + chapter);
    if (auto inside = project::check_target_inside(*project, project::join_relative(*project, chapter), "Manuscript path");
        !inside)
        return std::unexpected(inside.error());
    // The sheet's path is derived from the chapter's, and it passes the same two path checks
    // before anything is created there.
    const std::string sheet = beat_sheet_path_for_unit(chapter);
    if (auto checked = project::validate_relative_path(sheet, "Beat sheet path"); !checked)
        return std::unexpected(checked.error());
    const fs::path full = project::join_relative(*project, sheet);
    if (auto inside = project::check_target_inside(*project, full, "Beat sheet path"); !inside)
        return std::unexpected(inside.error());
    // symlink_status looks at the link itself, so even a link that leads nowhere counts as present
    // and is not written over. Only a clear "not found" creates the sheet, which protects an
    // existing one.
    if (fs::symlink_status(full, ec).type() == fs::file_type::not_found) {
        fs::create_directories(full.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        if (auto written = core::replace_file_atomically(full, beat_sheet_front_matter(chapter)); !written)
            return std::unexpected(written.error());
        if (auto recorded = project::record_manifest_document(*project, sheet); !recorded)
            return std::unexpected(recorded.error());
    }
    // A new and an old sheet are both read from disk here, so the caller gets the same kind of
    // answer either way.
    return read_markdown_document(core::path_text(*project), sheet);
}

// An empty optional means that no position was ever stored for this document; errors concern the
// path or the store.
std::expected<std::optional<DocumentPosition>, std::string> get_document_position(
    const GetDocumentPositionRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.documentPath, "Document path"); !checked)
        return std::unexpected(checked.error());
    // Saving unifies the slashes in the same way. The two must stay alike, or a position saved
    // under "notes\a.md" would not be found again.
    const std::string path = project::forward_slashes(request.documentPath);
    auto db = notes::open_affordances_store(*book);
    if (!db) return std::unexpected(db.error());
    auto statement = notes::prepare_statement(
        db->get(),
        "SELECT document_path, mode, cursor_offset, selection_anchor_offset, selection_head_offset, "
        "viewport_anchor_offset, scroll_top, updated_at FROM document_positions WHERE document_path = ?1");
    if (!statement) return std::unexpected(statement.error());
    sqlite3_stmt* s = statement->get();
    // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes, so the binding does not depend
    // on how long the string lives.
    sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_DONE) return std::optional<DocumentPosition>();
    if (rc != SQLITE_ROW) return std::unexpected(notes::store_error_text(db->get()));
    // Copies the column into a string that outlives the statement, and turns a NULL column into an
    // empty string. The length is asked for after the text, as SQLite advises, so that it fits the
    // UTF-8 form.
    auto text = [s](int column) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
        return value ? std::string(value, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
    };
    // The values are matched by place only: column numbers follow the SELECT list and the order
    // here follows the fields of DocumentPosition. A change to one needs the same change in the
    // others.
    DocumentPosition position{text(0),
                              text(1),
                              sqlite3_column_int64(s, 2),
                              sqlite3_column_int64(s, 3),
                              sqlite3_column_int64(s, 4),
                              sqlite3_column_int64(s, 5),
                              sqlite3_column_double(s, 6),
                              text(7)};
    return std::optional<DocumentPosition>(std::move(position));
}

// Keeps one row for each document path: the first save inserts it and later ones overwrite its
// values through the conflict clause. The answer is read back from the store, so the caller sees
// the values as stored.
std::expected<DocumentPosition, std::string> save_document_position(const SaveDocumentPositionRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.documentPath, "Document path"); !checked)
        return std::unexpected(checked.error());
    const std::string path = project::forward_slashes(request.documentPath);
    const std::string stamp = core::utc_timestamp_now();
    {
        // The inner block ends the statement and the store handle before get_document_position
        // opens the store again.
        auto db = notes::open_affordances_store(*book);
        if (!db) return std::unexpected(db.error());
        auto statement = notes::prepare_statement(
            db->get(),
            "INSERT INTO document_positions (document_path, mode, cursor_offset, selection_anchor_offset, "
            "selection_head_offset, viewport_anchor_offset, scroll_top, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT(document_path) DO UPDATE SET "
            "mode = excluded.mode, cursor_offset = excluded.cursor_offset, "
            "selection_anchor_offset = excluded.selection_anchor_offset, "
            "selection_head_offset = excluded.selection_head_offset, "
            "viewport_anchor_offset = excluded.viewport_anchor_offset, scroll_top = excluded.scroll_top, "
            "updated_at = excluded.updated_at");
        if (!statement) return std::unexpected(statement.error());
        sqlite3_stmt* s = statement->get();
        // Offsets below zero are stored as 0, so -5 becomes 0 and 12 stays 12. The scroll position
        // below gets the same treatment.
        auto clamp = [](std::int64_t v) { return v < 0 ? std::int64_t{0} : v; };
        sqlite3_bind_text(s, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, request.mode.data(), static_cast<int>(request.mode.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, clamp(request.cursorOffset));
        sqlite3_bind_int64(s, 4, clamp(request.selectionAnchorOffset));
        sqlite3_bind_int64(s, 5, clamp(request.selectionHeadOffset));
        sqlite3_bind_int64(s, 6, clamp(request.viewportAnchorOffset));
        sqlite3_bind_double(s, 7, request.scrollTop < 0 ? 0.0 : request.scrollTop);
        sqlite3_bind_text(s, 8, stamp.data(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
        // An INSERT returns no rows, so SQLITE_DONE is the only success here.
        if (sqlite3_step(s) != SQLITE_DONE) return std::unexpected(notes::store_error_text(db->get()));
    }
    auto stored = get_document_position({core::path_text(*book), request.documentPath});
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected("Saved document position was not found.");
    return std::move(**stored);
}

// Turns a picture reference into a real file inside the project and adds what its sidecar tells. A
// reference that leads to no file is no error: the answer comes back with the cleaned reference
// and no resolved path.
std::expected<ResolvedAsset, std::string> resolve_asset(std::string_view project_path, std::string_view document_path,
                                                        std::string_view asset_ref) {
    auto root = project::resolve_project_path(project_path);
    if (!root) return std::unexpected(root.error());
    ResolvedAsset answer;
    answer.assetRef = project::clean_link_target(asset_ref);
    // Empty and external references are answered before the path checks, which are meant for files
    // in the project.
    if (answer.assetRef.empty() || project::is_external_asset_ref(answer.assetRef)) return answer;
    if (auto checked = project::validate_relative_path(document_path, "Document path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(answer.assetRef, "Asset path"); !checked)
        return std::unexpected(checked.error());
    const std::string document = project::forward_slashes(document_path);
    const auto folder = project::parent_relative_path(document);
    std::vector<fs::path> candidates;
    // The places are tried in this order and the first hit wins. For "img/a.png" in
    // "manuscript/one.md" they are "manuscript/img/a.png", then "img/a.png", then files found for
    // "a.png" under assets/images, then "00-metadata/a.png". A document at the root has no parent
    // folder, so the first two are the same.
    candidates.push_back(project::join_relative(folder ? project::join_relative(*root, *folder) : *root, answer.assetRef));
    candidates.push_back(project::join_relative(*root, answer.assetRef));
    const std::string reference = project::forward_slashes(answer.assetRef);
    const auto slash = reference.rfind('/');
    const std::string name = slash == std::string::npos ? reference : reference.substr(slash + 1);
    // The wider search goes by the bare file name, so a picture moved within the images folder can
    // still be found. A reference that ends in a slash has no name to look for.
    if (!name.empty() && name != "." ) {
        auto found = project::walk_folder_files(*root / "assets" / "images", name);
        if (!found) return std::unexpected(found.error());
        candidates.insert(candidates.end(), found->begin(), found->end());
        candidates.push_back(*root / "00-metadata" / name);
    }
    for (const auto& candidate : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) continue;
        const fs::path canonical = fs::canonical(candidate, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        // The canonical path has its symbolic links resolved, so a link inside the project that
        // leads out of it is passed over and the next candidate gets its turn.
        if (!project::lies_inside(canonical, *root)) continue;
        // The sidecar is looked up beside the real file, not beside a link to it.
        auto sidecar = images::read_image_prompt_sidecar(canonical);
        answer.resolvedPath = core::path_text(canonical);
        answer.prompt = sidecar.prompt;
        answer.imageLookId = sidecar.imageLookId;
        answer.imageLookLabel = sidecar.imageLookLabel;
        answer.size = sidecar.size;
        answer.quality = sidecar.quality;
        answer.generationMode = sidecar.imageGenerationMode;
        answer.referenceImageRefs = sidecar.referenceImageRefs;
        return answer;
    }
    return answer;
}

}  // namespace folionest::manuscript
