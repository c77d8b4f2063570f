/*
 * Creates one codex entry on disk and answers with the row that shows it in the tree. Everything
 * that can be refused is checked first: the book root, the title, the manifest and the target
 * folder. Only then is a free file name claimed, filled from the template and recorded in the
 * manifest. From the claim onward a failing step removes the file again, so an error leaves no
 * entry behind unless that removal fails too.
 */
#include "codex/create.hpp"

#include <filesystem>
#include <system_error>

#include "codex/templates.hpp"
#include "codex/types.hpp"
#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"

namespace folionest::codex {

namespace fs = std::filesystem;

namespace {

// The answer shows a text as the file holds it: on one line.
std::string one_line(std::string_view text) {
    // The pair "\r\n" must go first: "a\r\nb" becomes "a b", while replacing '\r' and '\n' singly
    // would leave two blanks.
    return core::replace_all(core::replace_all(core::replace_all(text, "\r\n", " "), "\r", " "), "\n",
                                " ");
}

}  // namespace

std::expected<manuscript::TreeEntryResult, std::string> create_codex_entry(CreateCodexEntryRequest request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    const std::string folder(codex_folder_for_type(request.entryType));
    // Line breaks are flattened before the title check, so the checked text is the one that
    // reaches the slug, the template and the row.
    auto name = project::require_title(one_line(request.name));
    if (!name) return std::unexpected(name.error());

    // A manifest that cannot be read fails the call before anything is
    // written, so a retry never leaves one more entry behind.
    if (auto readable = project::check_project_manifest_readable(*book); !readable)
        return std::unexpected(readable.error());

    const fs::path target_folder = *book / "codex" / folder;
    // Must come before create_directories, or a folder could be made outside the book.
    if (auto inside = project::check_target_inside(*book, target_folder, "Codex folder"); !inside)
        return std::unexpected(inside.error());
    std::error_code ec;
    // A folder that already exists is not an error here; ec is set only when it cannot be made.
    fs::create_directories(target_folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));

    // The file exists from here on, so any new failure path below has to remove it.
    auto file = core::create_free_file(target_folder, codex_entry_slug(*name), ".md");
    if (!file) return std::unexpected(file.error());

    CodexEntryTemplate entry;
    entry.folder = folder;
    entry.name = *name;
    entry.aliases = std::move(request.aliases);
    // Copied, not moved like its neighbours, because the row below reads it again.
    entry.shortDescription = request.shortDescription;
    entry.parentLocation = std::move(request.parentLocation);
    entry.significance = std::move(request.significance);
    entry.purpose = std::move(request.purpose);
    entry.members = std::move(request.members);
    entry.categories = std::move(request.categories);
    entry.tags = std::move(request.tags);
    entry.global = request.global;
    // Taken from the claimed file, not from the slug: a second "harbor-keeper" gets the stem
    // "harbor-keeper-2".
    entry.fileStem = core::path_text(file->stem());
    if (auto written = core::replace_file_atomically(*file, render_codex_entry_file(entry)); !written) {
        // The claimed name holds nothing yet: give it back.
        fs::remove(*file, ec);
        return std::unexpected(written.error());
    }

    const std::string relative = project::forward_slashes(core::path_text(file->lexically_relative(*book)));
    // Recorded only after the content is written, so the manifest does not name an unfilled file.
    if (auto recorded = project::record_manifest_document(*book, relative); !recorded) {
        fs::remove(*file, ec);
        return std::unexpected(recorded.error());
    }

    manuscript::TreeEntry row;
    row.title = *name;
    row.relativePath = relative;
    row.kind = std::string(codex_entry_type_for_folder(folder));
    row.depth = project::path_depth_below(*file, *book);
    row.isDocument = true;
    // trim gives a view into the temporary string, so the copy has to be made in this same
    // expression. A blank description leaves the row's field unset.
    const std::string description(core::trim(one_line(request.shortDescription)));
    if (!description.empty()) row.shortDescription = description;
    return manuscript::TreeEntryResult{std::move(row)};
}

}  // namespace folionest::codex
