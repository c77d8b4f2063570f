/*
 * Saves an AI reply as a Markdown note of its own, bound to a chapter or to the whole book, and
 * later tells whether that chapter has changed. A chapter capture touches several places: the note
 * file, source links in the store, an entry in the chapter's notes sidecar, and the manifest. They
 * are written in that order, with the link transaction committed last, and a shared undo step
 * takes back the note, links and entry on failure. The front matter written here is what
 * is_captured_ai_note, the hash comparison and the retitling rely on afterwards.
 */
#include "notes/captured_notes.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include <sodium.h>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/sidecars.hpp"
#include "notes/affordances_store.hpp"
#include "notes/anchoring.hpp"
#include "notes/markers.hpp"
#include "notes/note_files.hpp"
#include "notes/source_links.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::notes {

namespace fs = std::filesystem;

namespace {

using core::entry_exists;

// Line breaks become blanks, trimmed, quoted when it holds ':' or '#'.
std::string prepared(std::string_view value) {
    // A raw line break would end the front matter value and let the rest be read as another key.
    // Each break character gives one blank, so "A\r\nB" becomes "A", two blanks, "B".
    std::string flat(value);
    for (char& c : flat)
        if (c == '\r' || c == '\n') c = ' ';
    return project::quote_front_matter_value(core::trim(flat));
}

bool blank(const std::optional<std::string>& value) { return !value || core::trim(*value).empty(); }

bool is_title_edge(char c) { return c == '"' || c == '\'' || c == '#' || c == '*' || c == '`'; }

// The title is placed between the square brackets of a Markdown link, where its own brackets could
// end the label early: "Act [2]" becomes "Act \[2\]".
std::string escape_brackets(std::string_view title) {
    std::string out;
    for (char c : title) {
        if (c == '[' || c == ']') out += '\\';
        out += c;
    }
    return out;
}

// The sidecar's text before the entry was added (to put it back when a later
// step fails), or none when nothing was written.
std::expected<std::optional<std::string>, std::string> append_entry(const fs::path& sidecar, std::string_view title,
                                                                    std::string_view note_path,
                                                                    std::string_view member_name,
                                                                    std::string_view captured_at) {
    std::string text;
    if (entry_exists(sidecar)) {
        auto read = core::read_utf8_file(sidecar);
        if (!read) return std::unexpected(read.error());
        text = std::move(*read);
    }
    // A sidecar that already names this note path is left alone. The empty optional tells the
    // caller that there is nothing to put back.
    if (text.find(note_path) != std::string::npos) return std::optional<std::string>();
    // Copied before the line feed and heading are added, so that undoing restores the text
    // exactly.
    std::string old = text;
    if (text.empty() || !text.ends_with('\n')) text += '\n';
    // The leading line feed makes the heading count only at the start of a line, not inside a
    // sentence. It is added when missing, and entries go to the end of the file.
    if (text.find("\n" + std::string(kCapturedNotesHeading)) == std::string::npos)
        text += "\n" + std::string(kCapturedNotesHeading) + "\n";
    // The two blanks before the line feed are a Markdown hard break, which puts "From:" on its own
    // line within the same list item.
    text += "\n- [" + escape_brackets(title) + "](" + std::string(note_path) + ")  \n  From: " +
            std::string(member_name) + ". Captured: " + std::string(captured_at) + ".\n";
    if (auto written = core::replace_file_atomically(sidecar, text); !written)
        return std::unexpected(written.error());
    return std::optional<std::string>(std::move(old));
}

// Filled from a single read of the chapter, so the hash, the title and the source links all
// describe the same text.
struct ChapterInfo {
    std::string path;  // '/' form, relative to the book
    std::string text;
    std::string hash;
    std::string title;
    std::string sidecar;  // relative sidecar path
};

// A null chapter makes a book note, with the linked chapter keys and the hash left empty.
// is_captured_ai_note tests several of these keys and values, so change both together. The text
// ends with the body and exactly one line feed, which the anchor arithmetic in
// create_captured_ai_chapter_note counts on.
std::string render_captured_note(const CreateCapturedAIChapterNoteRequest& request, const ChapterInfo* chapter,
                                 std::string_view title, std::string_view stamp, std::string_view body) {
    auto optional_value = [](const std::optional<std::string>& value) {
        return value ? prepared(*value) : std::string();
    };
    std::string text = "---\n";
    text += "id: " + core::new_prefixed_id("note") + "\n";
    text += "type: note\n";
    text += "title: " + prepared(title) + "\n";
    text += "aliases: []\n";
    text += "short_description:\n";
    text += "categories: []\n";
    text += "tags: []\n";
    text += "status: draft\n";
    text += "created_at: " + std::string(stamp) + "\n";
    text += "updated_at:\n";
    text += "note_type: ai-output\n";
    text += "source: editorial-board\n";
    text += std::string("captured_scope: ") + (chapter ? "chapter" : "book") + "\n";
    text += "linked_scene:\n";
    text += "linked_chapter: " + (chapter ? prepared(chapter->path) : std::string()) + "\n";
    text += "linked_chapter_title: " + (chapter ? prepared(chapter->title) : std::string()) + "\n";
    text += "linked_codex_entries: []\n";
    text += "pinned: false\n";
    text += "favorite: false\n";
    text += "include_in_ai_context: false\n";
    text += "ai_context:\n";
    text += "board_member_id: " + prepared(request.boardMemberId) + "\n";
    text += "board_member_name: " + prepared(request.boardMemberName) + "\n";
    text += "ai_provider: " + optional_value(request.aiProvider) + "\n";
    text += "ai_model: " + optional_value(request.aiModel) + "\n";
    text += "ai_provenance_id: " + optional_value(request.aiProvenanceId) + "\n";
    text += "chapter_hash_algorithm: " + std::string(kChapterHashAlgorithm) + "\n";
    text += "chapter_hash_scope: " + std::string(kChapterHashScope) + "\n";
    text += "chapter_body_sha256: " + (chapter ? chapter->hash : std::string()) + "\n";
    text += "captured_at: " + std::string(stamp) + "\n";
    text += "---\n\n";
    return text + std::string(body) + "\n";
}

// Claims the first free name for `file_name` in `folder` and writes `text`.
std::expected<fs::path, std::string> write_free_note(const fs::path& folder, std::string_view file_name,
                                                     std::string_view text) {
    // Another process may take the name between the choice and the creation. The exclusive create
    // then answers false and the next free name is tried; a real error ends the loop.
    for (;;) {
        const fs::path candidate = project::unique_document_path(folder, file_name);
        auto created = create_file_exclusively(candidate, text);
        if (!created) return std::unexpected(created.error());
        if (*created) return candidate;
    }
}

}  // namespace

// Leaves out the front matter, so retitling or tagging a chapter does not count as a change. Line
// breaks are brought to a line feed, so "a\r\nb", "a\rb" and "a\nb" give the same hash. Stored
// hashes are compared with this result, so any change to the normalization makes older notes look
// outdated.
std::string chapter_body_sha256_hex(std::string_view chapter_text) {
    const std::string body = project::parse_front_matter(chapter_text).body;
    std::string normalized;
    normalized.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r') {
            normalized += '\n';
            // Skips the line feed of a CR LF pair, which would otherwise count as two breaks.
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
        } else {
            normalized += body[i];
        }
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalized.data()), normalized.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first, so the byte 0x3f gives "3f" and the 32-byte digest gives 64 characters.
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0xF];
    }
    return hex;
}

// Used for model replies and for titles given in requests. For example, "# Quiet Harbor" with its
// quotes loses the opening quote and '#', then the closing quote, and the last trim removes the
// blank left in front.
std::string clean_captured_note_title(std::string_view title) {
    std::string_view text = core::trim(title);
    while (!text.empty() && is_title_edge(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_title_edge(text.back())) text.remove_suffix(1);
    // Keeps the first line only, since the title becomes one front matter value and one link
    // label.
    if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
        text = text.substr(0, lf);
        if (text.ends_with('\r')) text.remove_suffix(1);
    }
    text = core::trim(text);
    if (text.empty()) return "Captured editorial note";
    // Shortened last, so the limit applies to the cleaned line and not to marks or lines already
    // dropped.
    return std::string(core::utf8_prefix(text, 90));
}

bool is_captured_ai_note(const project::FrontMatterEntries& entries) {
    // Gives an optional, and an empty one is unequal to any string, so a missing key fails the
    // comparisons below just as a wrong value does.
    auto value = [&](std::string_view key) { return project::front_matter_value(entries, key); };
    auto present = [&](std::string_view key) {
        auto v = value(key);
        return v && !core::trim(*v).empty();
    };
    if (value("type") != "note" || value("note_type") != "ai-output" || value("source") != "editorial-board")
        return false;
    if (!present("board_member_id") || !present("board_member_name") || !present("captured_at")) return false;
    // A book note has no chapter to compare with, so it passes without the chapter keys.
    if (value("captured_scope") == "book") return true;
    if (!present("linked_chapter") || !present("chapter_body_sha256")) return false;
    // A hash made with another algorithm or scope could not be compared with
    // chapter_body_sha256_hex, so such a note is not accepted.
    return value("chapter_hash_algorithm") == kChapterHashAlgorithm &&
           value("chapter_hash_scope") == kChapterHashScope;
}

// Drops the earlier sidecar text, as no later step here could need it back. An entry that is
// already present counts as success.
std::expected<void, std::string> append_captured_board_note_entry(const fs::path& sidecar, std::string_view title,
                                                                  std::string_view note_path,
                                                                  std::string_view member_name,
                                                                  std::string_view captured_at) {
    auto appended = append_entry(sidecar, title, note_path, member_name, captured_at);
    if (!appended) return std::unexpected(appended.error());
    return {};
}

// Checks the chapter first, prepares the folder and sidecar, renders the note, and only then
// starts the steps that `undo` can take back. The returned hash is the one written into the note.
std::expected<CapturedAIChapterNoteResult, std::string> create_captured_ai_chapter_note(
    const CreateCapturedAIChapterNoteRequest& request) {
    auto resolved = project::resolve_book_root(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& book = *resolved;

    // Stays empty when the request has no chapter path or a blank one, which makes this a book
    // note.
    std::optional<ChapterInfo> chapter;
    if (!blank(request.chapterPath)) {
        const std::string trimmed(core::trim(*request.chapterPath));
        if (auto checked = project::validate_relative_path(trimmed, "Chapter path"); !checked)
            return std::unexpected(checked.error());
        ChapterInfo info;
        info.path = project::forward_slashes(trimmed);
        // Being a manuscript path is not enough: beat sheets and chapter notes are refused too.
        if (!project::is_manuscript_path(info.path) || project::is_beat_sheet_path(info.path) ||
            project::is_chapter_notes_path(info.path))
            return std::unexpected("Captured AI notes must be linked to a manuscript chapter.");
        if (auto inside = project::check_target_inside(book, project::join_relative(book, info.path), "Chapter path");
            !inside)
            return std::unexpected(inside.error());
        auto text = core::read_utf8_file(project::join_relative(book, info.path));
        if (!text) return std::unexpected("Could not read linked chapter: " + text.error());
        info.text = std::move(*text);
        info.hash = chapter_body_sha256_hex(info.text);
        info.title = project::derive_document_title(info.path, info.text);
        if (info.title.empty()) info.title = project::title_from_file_name(info.path);
        info.sidecar = manuscript::chapter_notes_path_for_unit(info.path);
        chapter = std::move(info);
    }

    fs::path folder;
    if (chapter) {
        if (auto checked = project::validate_relative_path(chapter->sidecar, "Chapter notes path"); !checked)
            return std::unexpected(checked.error());
        const fs::path sidecar = project::join_relative(book, chapter->sidecar);
        // The note folder is the sidecar's path without its last extension, so a sidecar "a/b.md"
        // keeps its notes in "a/b".
        folder = sidecar.parent_path() / sidecar.stem();
        if (auto inside = project::check_target_inside(book, sidecar, "Chapter notes path"); !inside)
            return std::unexpected(inside.error());
        if (auto inside = project::check_target_inside(book, folder, "Chapter notes path"); !inside)
            return std::unexpected(inside.error());
        // append_entry would start a missing sidecar from empty text, so it is created here first
        // with its front matter. This happens before `undo` exists, so a new sidecar stays if a
        // later step fails.
        if (!entry_exists(sidecar)) {
            std::error_code ec;
            fs::create_directories(sidecar.parent_path(), ec);
            if (ec) return std::unexpected(core::io_error_text(ec));
            auto created = create_file_exclusively(sidecar, chapter_notes_front_matter(chapter->path));
            if (!created) return std::unexpected(created.error());
            // False means that the file appeared after the check above; only the call that created
            // it records it in the manifest.
            if (*created) {
                if (auto recorded = project::record_manifest_document(book, chapter->sidecar); !recorded)
                    return std::unexpected(recorded.error());
            }
        }
    } else {
        folder = project::join_relative(book, ensure_section_folder(book, "Notes").value_or("notes"));
        if (auto inside = project::check_target_inside(book, folder, "Note folder"); !inside)
            return std::unexpected(inside.error());
    }
    {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }

    const std::string title = clean_captured_note_title(request.title);
    std::string slug = core::slugify(title);
    // A title with nothing usable for a slug would otherwise give a file named just ".md".
    if (slug.empty()) slug = "untitled-entry";
    const std::string stamp = core::utc_timestamp_now();
    auto parsed = parse_note_location_markers(request.assistantContent);
    // A view into parsed.text, so `parsed` must stay alive and its text unchanged while the body
    // is in use.
    const std::string_view body = core::trim(parsed.text);
    const std::string note_text = render_captured_note(request, chapter ? &*chapter : nullptr, title, stamp, body);

    // Nothing of this capture is kept when a later step fails, so a retry
    // makes no second note, entry or set of links.
    auto note_file = write_free_note(folder, slug + ".md", note_text);
    if (!note_file) return std::unexpected(note_file.error());
    const std::string note_path =
        project::forward_slashes(core::path_text(note_file->lexically_relative(book)));
    // The error_code overload keeps a failed removal from throwing and hiding the error that led
    // here.
    auto discard_note = [&] {
        std::error_code ec;
        fs::remove(*note_file, ec);
    };

    // Declared before `links`, which holds the raw handle of this connection. Locals are destroyed
    // in reverse order, so the transaction object goes before the connection it points to.
    std::optional<StoreConnection> db;
    StoreTransaction links;
    std::optional<std::string> sidecar_before;
    fs::path sidecar_file;
    // Also runs when no transaction was begun, so rollback() has to accept that. The sidecar is
    // restored only if append_entry changed it, and a failure to restore it is ignored so that the
    // first error is the one reported.
    auto undo = [&](std::string error) -> std::expected<CapturedAIChapterNoteResult, std::string> {
        links.rollback();
        if (sidecar_before) (void)core::replace_file_atomically(sidecar_file, *sidecar_before);
        discard_note();
        return std::unexpected(std::move(error));
    };
    if (chapter) {
        // Marker anchors counted in the note as written: past the front matter,
        // less the white space trimmed from the reply's start, and never past
        // the end of the body.
        const std::int64_t before_body = utf16_length(note_text) - utf16_length(body) - 1;
        const std::int64_t leading =
            utf16_length(parsed.text) - utf16_length(core::trim_start(parsed.text));
        const std::int64_t body_units = utf16_length(body);
        for (auto& marker : parsed.markers) {
            // Made signed before subtracting: a marker at 1 with 3 leading units gives -2, which
            // the clamp raises to 0, where unsigned arithmetic would wrap to a huge offset.
            std::int64_t in_body = static_cast<std::int64_t>(marker.anchor_offset) - leading;
            in_body = std::clamp<std::int64_t>(in_body, 0, body_units);
            marker.anchor_offset = static_cast<std::uint64_t>(before_body + in_body);
        }
        // The store is opened only when there are links to write, so a reply without markers needs
        // no transaction.
        if (!parsed.markers.empty()) {
            auto opened = open_affordances_store(book);
            if (!opened) return undo(opened.error());
            db = std::move(*opened);
            links.db = db->get();
            if (auto begun = links.begin(); !begun) return undo(begun.error());
            // Uses the chapter text read at the start, so the links refer to the same text as the
            // stored hash.
            auto inserted = insert_note_source_links_in(db->get(), chapter->text, note_path, chapter->path,
                                                        parsed.markers, "captured", stamp);
            if (!inserted) return undo(inserted.error());
        }
        sidecar_file = project::join_relative(book, chapter->sidecar);
        auto appended = append_entry(sidecar_file, title, note_path, request.boardMemberName, stamp);
        if (!appended) return undo(appended.error());
        // Set only after the append succeeded; until then `undo` leaves the sidecar untouched.
        sidecar_before = std::move(*appended);
    }
    // Recorded while the link transaction is still open, so a failure here can still roll the
    // links back.
    if (auto recorded = project::record_manifest_document(book, note_path); !recorded) return undo(recorded.error());
    // False for book notes and for replies without markers, where no transaction was begun.
    if (links.open) {
        if (auto committed = links.commit(); !committed) return undo(committed.error());
    }

    // Built from the values at hand, without reading the note again. The fields are given by
    // position, so they must follow the order of TreeEntry.
    manuscript::TreeEntry entry{title,
                                note_path,
                                "note",
                                project::path_depth_below(*note_file, book),
                                true,
                                std::nullopt,
                                0,
                                "Captured from " + request.boardMemberName,
                                std::nullopt,
                                chapter ? std::optional<std::string>(chapter->path) : std::nullopt,
                                request.boardMemberId,
                                request.boardMemberName};
    return CapturedAIChapterNoteResult{std::move(entry),
                                       chapter ? std::optional<std::string>(chapter->hash) : std::nullopt};
}

// A note that is not a captured one gives the default result, not an error. A captured note
// without a linked chapter sets isCapturedAiNote alone. Otherwise the chapter is hashed again, and
// a chapter that cannot be read is an error.
std::expected<CapturedNoteHashComparison, std::string> compare_captured_ai_chapter_note_hash(
    const CompareCapturedAIChapterNoteHashRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.notePath, "Note path"); !checked)
        return std::unexpected(checked.error());
    auto text = core::read_utf8_file(project::join_relative(*book, request.notePath));
    if (!text) return std::unexpected("Could not read captured note: " + text.error());
    const auto entries = project::parse_front_matter(*text).entries;
    CapturedNoteHashComparison result;
    if (!is_captured_ai_note(entries)) return result;
    result.isCapturedAiNote = true;
    const auto linked = project::front_matter_value(entries, "linked_chapter");
    if (!linked || core::trim(*linked).empty()) return result;
    // The path comes from the note's front matter, which can be edited by hand, so it is validated
    // like a path from a request before it is joined to the book.
    if (auto checked = project::validate_relative_path(*linked, "Linked chapter path"); !checked)
        return std::unexpected(checked.error());
    auto chapter = core::read_utf8_file(project::join_relative(*book, *linked));
    if (!chapter) return std::unexpected("Could not read linked chapter: " + chapter.error());
    result.linkedChapter = *linked;
    result.currentHash = chapter_body_sha256_hex(*chapter);
    result.storedHash = project::front_matter_value(entries, "chapter_body_sha256");
    // A missing stored hash counts as changed, and testing it first keeps the empty optional from
    // being read.
    result.unchanged = result.storedHash && *result.storedHash == *result.currentHash;
    result.message = *result.unchanged ? "Linked chapter unchanged since this note was captured."
                                       : "Linked chapter has changed since this note was captured.";
    return result;
}

// Changes the title in the front matter and nothing else. The file keeps its name, so links to its
// path still work, and the sidecar entry keeps the title it was written with.
std::expected<manuscript::MarkdownDocument, std::string> update_captured_ai_note_title(
    const UpdateCapturedAINoteTitleRequest& request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    if (auto checked = project::validate_relative_path(request.notePath, "Note path"); !checked)
        return std::unexpected(checked.error());
    if (!project::is_markdown_file(fs::path(request.notePath)))
        return std::unexpected("Not a Markdown note: " + request.notePath);
    const fs::path file = project::join_relative(*book, request.notePath);
    if (auto inside = project::check_target_inside(*book, file, "Note path"); !inside)
        return std::unexpected(inside.error());
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected("Could not read captured note: " + text.error());
    // Tested before the write, so notes of other kinds are left unchanged.
    if (!is_captured_ai_note(project::parse_front_matter(*text).entries))
        return std::unexpected("Only captured Editorial Board notes can be retitled here.");
    const std::string title = clean_captured_note_title(request.title);
    if (auto written = core::replace_file_atomically(file, project::set_front_matter_title(*text, title, {}));
        !written)
        return std::unexpected(written.error());
    // Reads the note again from disk, so the caller gets the document as it was saved.
    return manuscript::read_markdown_document(core::path_text(*book), project::forward_slashes(request.notePath));
}

}  // namespace folionest::notes
