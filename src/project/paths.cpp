#include "project/paths.hpp"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>

#include "project/text.hpp"

namespace folionest::project {

namespace {
std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Fn>
void for_each_part(std::string_view text, Fn fn) {
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || is_separator(text[i])) {
            fn(text.substr(start, i - start));
            start = i + 1;
        }
    }
}
}  // namespace

std::optional<fs::path> find_home_folder() {
    std::optional<std::string> candidate = env_var("HOME");
    if (!candidate) candidate = env_var("USERPROFILE");
    if (!candidate) {
        auto drive = env_var("HOMEDRIVE");
        auto path = env_var("HOMEPATH");
        if (!drive || !path) return std::nullopt;
        candidate = *drive + *path;
    }
    if (candidate->empty() || !is_dir(*candidate)) return std::nullopt;
    return fs::path(*candidate);
}

fs::path expand_home_prefix(std::string_view text) {
    if (text == "~" || text.starts_with("~/")) {
        if (auto home = find_home_folder()) {
            if (text == "~") return *home;
            return *home / fs::path(std::string(text.substr(2)));
        }
    }
    return fs::path(std::string(text));
}

std::expected<fs::path, std::string> absolute_path(std::string_view text) {
    fs::path p = expand_home_prefix(text);
    if (p.is_absolute()) return p;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(io_error_text(ec));
    if (p.empty()) return cwd;
    return cwd / p;
}

std::expected<fs::path, std::string> resolve_project_path(std::string_view text) {
    auto abs = absolute_path(text);
    if (!abs) return abs;
    if (!is_dir(*abs)) return std::unexpected("Project path is not a directory: " + path_text(*abs));
    std::error_code ec;
    fs::path canonical = fs::canonical(*abs, ec);
    if (ec) return std::unexpected(io_error_text(ec));
    return canonical;
}

std::expected<fs::path, std::string> resolve_book_root(std::string_view text) {
    auto resolved = resolve_project_path(text);
    if (!resolved) return resolved;
    fs::path dir = *resolved;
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
    bool refused = false;
    if (!relative.empty() && is_separator(relative[0])) refused = true;
    if (relative.size() >= 2 && is_ascii_letter(relative[0]) && relative[1] == ':') refused = true;
    if (fs::path(std::string(relative)).is_absolute()) refused = true;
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
    if (ec) return std::unexpected(io_error_text(ec));
    fs::path existing = target.parent_path();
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

bool lies_inside(const fs::path& path, const fs::path& root) {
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
    rel.erase(0, i);
    if (rel.empty()) return folder;
    return folder / fs::path(rel);
}

std::string clean_link_target(std::string_view target) {
    std::string_view t = trim(target);
    if (auto bar = t.find('|'); bar != std::string_view::npos) t = t.substr(0, bar);
    t = trim(t);
    while (!t.empty() && t.front() == '<') t.remove_prefix(1);
    while (!t.empty() && t.back() == '<') t.remove_suffix(1);
    while (!t.empty() && t.front() == '>') t.remove_prefix(1);
    while (!t.empty() && t.back() == '>') t.remove_suffix(1);
    return std::string(t);
}

bool is_external_asset_ref(std::string_view reference) {
    for (std::string_view prefix : {"http://", "https://", "data:", "blob:", "asset:"})
        if (starts_with_ascii_ci(reference, prefix)) return true;
    return false;
}

std::expected<std::string, std::string> require_title(std::string_view title) {
    std::string_view t = trim(title);
    if (t.empty()) return std::unexpected(std::string("Title is required."));
    return std::string(t);
}

std::expected<fs::path, std::string> default_library_folder() {
    auto home = find_home_folder();
    if (!home) return std::unexpected(std::string("Could not locate the home folder."));
    return *home / "Documents" / "Folionest";
}

std::expected<fs::path, std::string> library_wastebasket_folder() {
    auto library = default_library_folder();
    if (!library) return library;
    return *library / ".folionest" / "wastebasket";
}

fs::path app_config_dir() {
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        return fs::path(*xdg) / "com.brynax.folionest";
    fs::path home;
    if (auto found = find_home_folder()) home = *found;
    else if (auto raw = env_var("HOME"); raw && !raw->empty()) home = *raw;
    else home = fs::temp_directory_path();
    return home / ".config" / "com.brynax.folionest";
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string unix_time_stamp() { return "unix:" + std::to_string(unix_seconds_now()); }

std::optional<std::string> utf8_str(std::string_view bytes) {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

std::string io_error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return error.message() + " (os error " + std::to_string(error.value()) + ")";
    return error.message();
}

std::string io_error_text(const fs::filesystem_error& error) { return io_error_text(error.code()); }

std::string json_error_text(std::string_view message, std::size_t line, std::size_t column) {
    return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string json_error_text(std::string_view message) { return std::string(message); }

std::string json_error_text(const std::exception& error) {
    std::string_view what = error.what();
    if (what.starts_with("[json.exception.")) {
        if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::string(what);
}

std::string sqlite_error_text(int code, const char* message) {
    if (message && *message) return message;
    return sqlite3_errstr(code);
}

std::string strip_prefix_error_text() { return "prefix not found"; }

std::string path_text(const fs::path& path) { return utf8_lossy(path.native()); }

std::string relative_text(const fs::path& file, const fs::path& root) {
    return forward_slashes(path_text(file.lexically_relative(root)));
}

}  // namespace folionest::project
