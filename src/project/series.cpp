/*
 * Creates a series folder and moves existing books between the library and a series. Creation
 * validates the request, refuses a folder that already holds project files, then writes folders,
 * series.md, seed files and settings, and builds the manifest last from what is on disk. Moving
 * resolves the book, picks a target folder, moves the book under a free name and reads its library
 * entry again from the new place. Both stop at the first error and hand its text back to the
 * caller.
 */
#include "project/series.hpp"

#include <filesystem>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/folder_move.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "project/book_creation.hpp"
#include "project/book_settings.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/seed_files.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

namespace {

// Built once, on the first call, and shared afterwards. The codex type folders come from
// kCodexTypeFolders, so a type added there gets its folder in new series without a change here.
const std::vector<std::string>& series_folder_list() {
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> list = {".folionest", ".folionest/snapshots", ".folionest/trash", ".folionest/logs",
                                         "assets",     "exports",              "books",            "codex"};
        for (auto type : kCodexTypeFolders) list.push_back("codex/" + std::string(type));
        return list;
    }();
    return folders;
}

// The title is escaped only inside the quoted front matter value, where a quote would end the
// string early; the heading takes it as typed. series_type goes in unquoted and unescaped, so the
// caller has to pass one of its fixed words.
std::string series_file_text(std::string_view title, std::string_view series_type) {
    std::string t = "---\n";
    t += "id: " + core::new_prefixed_id("series") + "\n";
    t += "type: series\n";
    t += "title: \"" + escape_quoted_front_matter_value(title) + "\"\n";
    t += "series_type: " + std::string(series_type) + "\n";
    t += "created_at: " + core::unix_time_stamp() + "\n";
    t += "---\n\n";
    t += "# " + std::string(title) + "\n\n";
    t += "## Overview\n\n";
    t += "Write the series premise, scope, reading order, shared promises, and continuity goals here.\n\n";
    return t;
}



}  // namespace

std::expected<CreateSeriesResult, std::string> create_series_project(CreateSeriesRequest request) {
    const std::string title(core::trim(request.title));
    if (title.empty()) return std::unexpected(std::string("Series title is required."));
    // The match is exact, so "Fiction" with a capital becomes "mixed". Only these three words
    // reach series.md and the settings.
    const std::string series_type = request.seriesType == "nonfiction" ? "nonfiction"
                                    : request.seriesType == "fiction"  ? "fiction"
                                                                       : "mixed";
    auto root = core::absolute_path(request.projectPath, "Project path");
    if (!root) return std::unexpected(root.error());
    const fs::path& series = *root;

    // A book or a series already in the folder keeps its files.
    if (auto free = refuse_project_files_in(series, {kSeriesFile, kBookFile, kManifestFile}); !free)
        return std::unexpected(free.error());

    CreateSeriesResult result;
    result.projectPath = core::path_text(series);
    // The result repeats the list in full, including folders that were already there.
    result.createdFolders = series_folder_list();
    result.createdFiles = {"series.md", ".folionest/settings.json"};

    std::error_code ec;
    fs::create_directories(series, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // Folders come before files, because settings.json is written inside .folionest.
    for (const auto& folder : result.createdFolders) {
        fs::create_directories(series / folder, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    if (auto written = core::replace_file_atomically(series / "series.md", series_file_text(title, series_type)); !written)
        return std::unexpected(written.error());
    std::vector<SeedFile> seeds = style_codex_seed_files();
    for (auto& seed : story_order_seed_file()) seeds.push_back(std::move(seed));
    for (const auto& seed : seeds) {
        if (auto written = core::replace_file_atomically(series / seed.path, seed.contents); !written)
            return std::unexpected(written.error());
        result.createdFiles.push_back(seed.path);
    }
    if (auto written = core::replace_file_atomically(series / ".folionest" / "settings.json",
                                               build_series_settings_json(title, series_type));
        !written)
        return std::unexpected(written.error());

    // Built after the other files are written, so that it can take them in. It is not listed in
    // createdFiles.
    auto manifest = build_project_manifest(series);
    if (!manifest) return std::unexpected(manifest.error());
    if (auto written = write_project_manifest(series, *manifest); !written) return std::unexpected(written.error());
    return result;
}

std::expected<MoveBookResult, std::string> move_book_project(MoveBookRequest request) {
    auto resolved = resolve_project_path(request.bookPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& book = *resolved;
    // book.md is what marks a folder as a book; without this check any project folder, even a
    // series, could be moved into a series.
    if (!is_regular(book / "book.md")) return std::unexpected("Not a book project: " + core::path_text(book));

    fs::path target;
    if (request.seriesPath && !core::trim(*request.seriesPath).empty()) {
        auto series = resolve_project_path(*request.seriesPath);
        if (!series) return std::unexpected(series.error());
        if (!is_regular(*series / "series.md")) return std::unexpected("Not a series project: " + core::path_text(*series));
        target = *series / "books";
    } else {
        auto library = default_library_folder();
        if (!library) return std::unexpected(library.error());
        target = *library;
    }
    std::error_code ec;
    // The target must exist before fs::canonical below, which fails on a missing path. This also
    // makes the books folder of a series that has lost it.
    fs::create_directories(target, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));

    const fs::path name = book.filename();
    if (name.empty() || !core::is_valid_utf8(name.native()))
        return std::unexpected(std::string("Could not determine book folder name."));

    // Links in the target are resolved so that the comparison with the book's parent sees the real
    // folder.
    const fs::path canonical_target = fs::canonical(target, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // The book is already there. Moving it anyway would find its own folder in the way and give it
    // another name, so the entry is returned with nothing moved.
    if (book.parent_path() == canonical_target) {
        auto entry = load_library_book(book);
        if (!entry) return std::unexpected(entry.error());
        return MoveBookResult{std::move(*entry)};
    }
    auto destination = core::move_folder_to_free_name(book, target, name.native());
    if (!destination)
        return std::unexpected(core::disk_error_text(std::move(destination.error()), "the book was not moved", target));
    // The folder may have a new name as well as a new parent, so the entry is read from the
    // destination. An error here comes after the move, and the book stays in its new place.
    auto entry = load_library_book(*destination);
    if (!entry) return std::unexpected(entry.error());
    return MoveBookResult{std::move(*entry)};
}

}  // namespace folionest::project
