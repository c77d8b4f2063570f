#include "project/folders.hpp"

#include <algorithm>

#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_kinds.hpp"

namespace folionest::project {

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::expected<void, std::string> ensure_metadata_folder(const fs::path& project) {
    std::error_code ec;
    fs::create_directories(project / kMetadataFolder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

std::expected<void, std::string> ensure_metadata_folders(const fs::path& project) {
    const fs::path meta = project / kMetadataFolder;
    for (const fs::path& folder :
         {meta, meta / "snapshots", meta / "trash", meta / "logs", project / "research" / "attachments"}) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
    }
    return {};
}

std::array<std::string_view, 4> project_root_names() { return {"manuscript", "codex", "assets", "exports"}; }

std::expected<void, std::string> remove_empty_generated_folders(const fs::path& project) {
    // Only empty folders go: whatever the writer keeps in an old generated
    // folder (even a file the app once generated there) stays in place.
    for (std::string_view name : {"state/chapters", "state/characters", "state", "timeline"}) {
        std::error_code ec;
        const fs::path p = project / name;
        if (!fs::is_directory(fs::symlink_status(p, ec))) continue;
        fs::directory_iterator it(p, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        if (it != fs::directory_iterator()) continue;
        // remove() never takes a folder that is not empty.
        fs::remove(p, ec);
        if (ec)
            return std::unexpected("Could not remove empty generated " + std::string(name) +
                                   " folder: " + core::io_error_text(ec));
    }
    return {};
}

bool is_skipped_walk_entry(const fs::path& entry, const fs::path& root) {
    if (entry == root) return false;
    const std::string name = entry.filename().native();
    if (!core::is_valid_utf8(name)) return false;
    return name.starts_with('.') || name == "node_modules";
}

std::string walk_error_text(const std::error_code& error, const fs::path& path) {
    if (path.empty()) return core::io_error_text(error);
    return "IO error for operation on " + core::path_text(path) + ": " + core::io_error_text(error);
}

fs::file_type entry_type(const fs::directory_entry& entry, std::error_code& ec) {
    // libstdc++ answers these from the listing's cached type; symlink_status()
    // would stat every time.
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    if (ec) return fs::file_type::none;
    return entry.symlink_status(ec).type();
}

std::expected<void, std::string> walk_tree(const fs::path& root,
                                           const std::function<bool(const fs::directory_entry&)>& skip,
                                           const std::function<void(const fs::directory_entry&)>& visit,
                                           const UnreadableEntry& unreadable) {
    std::vector<fs::path> pending{root};
    // The root must be listed; a folder below it may be passed over.
    auto failed = [&](const std::error_code& ec, const fs::path& dir) -> bool {
        if (!unreadable || dir == root) return true;
        unreadable(dir, walk_error_text(ec, dir));
        return false;
    };
    while (!pending.empty()) {
        fs::path dir = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            if (failed(ec, dir)) return std::unexpected(walk_error_text(ec, dir));
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (skip(entry)) continue;
            std::error_code tec;
            const auto type = entry_type(entry, tec);
            if (tec) return std::unexpected(walk_error_text(tec, entry.path()));
            if (type == fs::file_type::directory) pending.push_back(entry.path());
            else visit(entry);
        }
        if (ec && failed(ec, dir)) return std::unexpected(walk_error_text(ec, dir));
    }
    return {};
}

std::expected<std::vector<fs::path>, std::string> walk_folder_files(const fs::path& folder,
                                                                    std::string_view file_name) {
    std::vector<fs::path> found;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return found;
    auto walked = walk_tree(
        folder, [&](const fs::directory_entry& e) { return is_skipped_walk_entry(e.path(), folder); },
        [&](const fs::directory_entry& e) {
            std::error_code sec;
            if (e.symlink_status(sec).type() == fs::file_type::regular && e.path().filename().native() == file_name)
                found.push_back(e.path());
        });
    if (!walked) return std::unexpected(walked.error());
    std::sort(found.begin(), found.end());
    return found;
}

bool has_shelf_marker(const fs::path& project) {
    std::error_code ec;
    return fs::is_regular_file(project / kMetadataFolder / "shelf.json", ec);
}

bool is_markdown_file(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    return core::equals_ascii_ci(ext, "md") || core::equals_ascii_ci(ext, "mdx");
}

std::optional<std::string> parent_relative_path(std::string_view relative) {
    auto parts = core::split_on(relative, '/');
    if (parts.size() < 2) return std::nullopt;
    std::size_t last = relative.rfind('/');
    return std::string(relative.substr(0, last));
}

bool path_in_folder(std::string_view path, std::string_view folder) {
    if (path == folder) return true;
    const std::string head = std::string(folder) + "/";
    if (path.starts_with(head)) return true;
    return path.find("/" + head) != std::string_view::npos;
}

std::size_t path_depth_below(const fs::path& path, const fs::path& base) {
    auto pi = path.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (pi == path.end() || *pi != *bi) return 0;
    }
    std::size_t rest = static_cast<std::size_t>(std::distance(pi, path.end()));
    return rest == 0 ? 0 : rest - 1;
}

namespace {
std::string_view last_component(std::string_view relative) {
    std::size_t slash = relative.rfind('/');
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}
}  // namespace

bool is_notes_path(std::string_view relative) { return path_in_folder(core::ascii_lower(relative), "notes"); }

bool is_manuscript_path(std::string_view relative) {
    const std::string lower = core::ascii_lower(relative);
    return path_in_folder(lower, "manuscript") || path_in_folder(lower, "books") || path_in_folder(lower, "scenes");
}

bool is_beat_sheet_path(std::string_view relative) {
    const std::string name = core::ascii_lower(last_component(relative));
    return name == "beat-sheet.md" || name.ends_with(".beat-sheet.md");
}

bool is_chapter_notes_path(std::string_view relative) {
    if (!is_manuscript_path(relative)) return false;
    const std::string name = core::ascii_lower(last_component(relative));
    return name == "notes.md" || name.ends_with(".notes.md");
}

bool is_support_file(std::string_view relative) {
    const std::string lower = core::ascii_lower(relative);
    return lower.starts_with("state/") || lower.ends_with(".prompt.md") || lower.ends_with(".state.md");
}

bool is_note_document(std::string_view relative, const FrontMatterEntries& entries) {
    if (is_support_file(relative) || is_beat_sheet_path(relative) || is_chapter_notes_path(relative)) return false;
    if (auto type = front_matter_value(entries, "type"); type && *type == "note") return true;
    auto unit = front_matter_value(entries, "unit_type");
    if (!unit) unit = front_matter_value(entries, "unitType");
    if (unit && *unit == "note") return true;
    if (is_notes_path(relative)) return true;
    return manuscript::is_manuscript_note_path(relative);
}

std::optional<std::string> codex_folder_of_path(std::string_view relative) {
    while (relative.starts_with("./")) relative.remove_prefix(2);
    const std::string lower = core::ascii_lower(relative);
    for (std::string_view folder : kCodexTypeFolders) {
        const std::string plain = std::string(folder) + "/";
        if (lower.starts_with("codex/" + plain) || lower.starts_with(plain)) return std::string(folder);
    }
    if (lower.starts_with("people/")) return std::string("characters");
    return std::nullopt;
}

}  // namespace folionest::project
