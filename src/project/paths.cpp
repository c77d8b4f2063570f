/*
 * Turns path text into checked paths and tidies titles and link targets. Checks come in two kinds:
 * those on text alone, which refuse rooted paths and ".." parts, and those that ask the file
 * system where a target really lies once links are followed. The second kind rests on lies_inside,
 * which compares parts as written, so both sides are made canonical first. Failures come back as
 * sentences in std::expected.
 */
#include "project/paths.hpp"

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"

namespace folionest::project {

namespace {
bool is_dir(const fs::path& p) {
    // With an error code the query does not throw on a file system error: a path that cannot be
    // examined counts as no folder.
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Fn>
void for_each_part(std::string_view text, Fn fn) {
    std::size_t start = 0;
    // Runs one past the end so the last part is handed over too. Empty parts are kept: "a//b"
    // gives "a", "" and "b", and an empty text gives one empty part.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            fn(text.substr(start, i - start));
            start = i + 1;
        }
    }
}
}  // namespace

std::expected<fs::path, std::string> resolve_project_path(std::string_view text) {
    auto abs = core::absolute_path(text, "Project path");
    if (!abs) return abs;
    if (!is_dir(*abs)) return std::unexpected("Project path is not a directory: " + core::path_text(*abs));
    std::error_code ec;
    // Links and dots are resolved here, so callers can compare the answer part by part with other
    // canonical paths.
    fs::path canonical = fs::canonical(*abs, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return canonical;
}

std::expected<fs::path, std::string> resolve_book_root(std::string_view text) {
    auto resolved = resolve_project_path(text);
    if (!resolved) return resolved;
    fs::path dir = *resolved;
    // Climbs from the given folder towards the root, and the nearest folder holding a book.md
    // wins. The parent of "/" is "/" itself, which ends the loop.
    while (true) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "book.md", ec)) return dir;
        fs::path parent = dir.parent_path();
        if (parent.empty() || parent == dir) break;
        dir = parent;
    }
    return std::unexpected("Not a book project: " + std::string(text));
}

std::expected<std::string, std::string> validate_relative_path(std::string_view relative,
                                                               std::string_view label) {
    // The system calls would see the path cut at the NUL.
    if (relative.find('\0') != std::string_view::npos)
        return std::unexpected(std::string(label) + " cannot contain null bytes.");
    bool refused = false;
    if (!relative.empty() && is_separator(relative[0])) refused = true;
    // A drive prefix such as "C:" is refused on every platform, so a name like "a:b.md" is refused
    // too.
    if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') refused = true;
    if (fs::path(std::string(relative)).is_absolute()) refused = true;
    // Only a whole ".." part counts: "a..b" passes, while "a/../b" is refused even though it would
    // end up inside.
    for_each_part(relative, [&](std::string_view part) {
        if (part == "..") refused = true;
    });
    if (refused) return std::unexpected(std::string(label) + " must stay inside the project.");
    return std::string(relative);
}

std::expected<void, std::string> check_target_inside(const fs::path& folder, const fs::path& target,
                                                     std::string_view label) {
    const std::string refusal = std::string(label) + " must stay inside the project.";
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    // A link is judged by the file it names: writes and reads go through to it.
    auto named = core::final_link_target(target);
    if (!named) return std::unexpected(refusal);
    if (fs::path real = fs::canonical(*named, ec); !ec) {
        if (!lies_inside(real, root)) return std::unexpected(refusal);
        return {};
    }
    // The target does not resolve, perhaps because it is yet to be made, so the nearest entry
    // above it is judged instead. For "/b/x/y.md" with no "x", that is "/b". symlink_status does
    // not follow links, so a dangling link stops the climb rather than being passed over as
    // missing.
    fs::path existing = named->parent_path();
    while (fs::symlink_status(existing, ec).type() == fs::file_type::not_found) {
        const fs::path up = existing.parent_path();
        if (up.empty() || up == existing) return std::unexpected(refusal);
        existing = up;
    }
    const fs::path real = fs::canonical(existing, ec);
    if (ec) return std::unexpected(refusal);  // a dangling link leads nowhere inside
    if (!lies_inside(real, root)) return std::unexpected(refusal);
    return {};
}

std::size_t folder_depth_below(const fs::path& target, const fs::path& root) {
    // The last part is the entry itself and is not counted: "/b/a/c/d.md" below "/b" has three
    // parts and depth 2. The root itself gives "." and so depth 0, without the unsigned count
    // wrapping below zero.
    std::size_t parts = 0;
    for (const auto& part : target.lexically_relative(root))
        if (!part.empty() && part != ".") ++parts;
    return parts == 0 ? 0 : parts - 1;
}

std::expected<void, std::string> check_history_depth(const fs::path& root, const fs::path& target,
                                                     std::string_view label) {
    const std::size_t depth = folder_depth_below(target, root);
    if (depth <= kMaxHistoryFolderDepth) return {};
    return std::unexpected(std::string(label) + " lies " + std::to_string(depth) +
                           " folders deep; the book's snapshot history can keep nothing deeper than " +
                           std::to_string(kMaxHistoryFolderDepth) + " folders. Choose a place nearer the top of the book.");
}

bool lies_inside(const fs::path& path, const fs::path& root) {
    // Comparing parts rather than characters keeps "/books/ab" from passing as inside "/books/a".
    // A path equal to the root counts as inside.
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r) return false;
    return true;
}

bool names_folder_itself(std::string_view relative) {
    bool itself = true;
    for_each_part(relative, [&](std::string_view part) {
        if (!part.empty() && part != ".") itself = false;
    });
    return itself;
}

std::expected<std::string, std::string> validate_entry_relative_path(std::string_view relative,
                                                                     std::string_view label) {
    // This runs first, so ".." parts are already refused when names_folder_itself looks for a part
    // that is neither empty nor ".".
    auto checked = validate_relative_path(relative, label);
    if (!checked) return checked;
    if (names_folder_itself(relative))
        return std::unexpected(std::string(label) + " must name a file or folder inside the project.");
    return checked;
}

std::string forward_slashes(std::string_view relative) {
    std::string out(relative);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

fs::path join_relative(const fs::path& folder, std::string_view relative) {
    std::string rel = forward_slashes(relative);
    // Leading "./" and empty parts name the same folder; keep the join inside it.
    std::size_t i = 0;
    while (i < rel.size() && rel[i] == '/') ++i;
    // Joining a path that starts with '/' would replace the folder instead of extending it.
    // Backslashes were turned beforehand, so leading ones are dropped as well.
    rel.erase(0, i);
    if (rel.empty()) return folder;
    return folder / fs::path(rel);
}

std::string clean_link_target(std::string_view target) {
    std::string_view t = core::trim(target);
    if (auto bar = t.find('|'); bar != std::string_view::npos) t = t.substr(0, bar);
    // Trimmed again because cutting at the bar can leave a space that would hide the closing '>'.
    // " <ch/a.md> | Title" becomes "<ch/a.md> ", then "<ch/a.md>", and finally "ch/a.md".
    t = core::trim(t);
    while (!t.empty() && t.front() == '<') t.remove_prefix(1);
    while (!t.empty() && t.back() == '<') t.remove_suffix(1);
    while (!t.empty() && t.front() == '>') t.remove_prefix(1);
    while (!t.empty() && t.back() == '>') t.remove_suffix(1);
    return std::string(t);
}

bool is_external_asset_ref(std::string_view reference) {
    // Matched without regard to ASCII case, so "DATA:" counts as well. Anything else, relative
    // paths included, is not external.
    for (std::string_view prefix : {"http://", "https://", "data:", "blob:", "asset:"})
        if (core::starts_with_ascii_ci(reference, prefix)) return true;
    return false;
}

std::expected<std::string, std::string> require_title(std::string_view title) {
    std::string_view t = core::trim(title);
    // Tested after trimming, so a title of blanks alone is refused like an empty one.
    if (t.empty()) return std::unexpected(std::string("Title is required."));
    return std::string(t);
}

std::expected<fs::path, std::string> default_library_folder() {
    auto home = core::find_home_folder();
    if (!home) return std::unexpected(std::string("Could not locate the home folder."));
    // Only the path is put together here; the folder is neither made nor checked for.
    return *home / "Documents" / "Folionest";
}

std::expected<fs::path, std::string> library_wastebasket_folder() {
    auto library = default_library_folder();
    if (!library) return library;
    return *library / ".folionest" / "wastebasket";
}

std::string relative_text(const fs::path& file, const fs::path& root) {
    // Purely lexical, so both paths must be written in the same form: a link in one but not the
    // other gives ".." parts.
    return forward_slashes(core::path_text(file.lexically_relative(root)));
}

}  // namespace folionest::project
