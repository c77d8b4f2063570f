/*
 * Answers two kinds of file request: front-end pages come from a compressed table built into the
 * program, and local files come from disk when they lie inside a permitted folder. A page request
 * is decoded, looked up under several candidate paths, decompressed and paired with its MIME type.
 * Local requests depend on shared state behind one mutex: a hook reports project paths as commands
 * work on them, and the roots resolved from those are matched against the requested file.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <brotli/decode.h>

#include "commands/dispatch.hpp"
#include "core/user_folders.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"


namespace folionest::shell {

// Binary search, so table.assets must be sorted by path in ascending byte order; an entry whose
// body is null counts as absent.
const EmbeddedAsset* find_asset(const EmbeddedFrontEnd& table, std::string_view path) {
    auto it = std::lower_bound(table.assets.begin(), table.assets.end(), path,
                               [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.assets.end() || it->path != path || it->body == nullptr) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decompress_body(const EmbeddedAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t outSize = asset.size;
    if (asset.size == 0) return out;
    // outSize goes in as the buffer's capacity and comes back as the bytes written, so a body that
    // unpacks shorter than the recorded size is rejected too.
    auto result = BrotliDecoderDecompress(asset.bodySize, asset.body, &outSize, reinterpret_cast<uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || outSize != asset.size)
        return std::unexpected("The embedded file " + std::string(asset.path) + " is damaged.");
    return out;
}

std::string_view mime_type_for(std::string_view path) {
    struct Row { std::string_view ext, mime; };
    static constexpr Row rows[] = {
        {".html", "text/html"}, {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".png", "image/png"},
        {".svg", "image/svg+xml"}, {".woff2", "font/woff2"}, {".ico", "image/x-icon"},
    };
    for (const auto& r : rows)
        if (path.ends_with(r.ext)) return r.mime;
    return "application/octet-stream";
}

// One pass over the text: %41 becomes 4 * 16 + 1 = 65, the letter A, while a % without two hex
// digits after it is copied unchanged.
std::string percent_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = digit(text[i + 1]), lo = digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::expected<ServedAsset, std::string> serve_asset(const EmbeddedFrontEnd& table, std::string_view requestPath) {
    std::string path = percent_decode(requestPath);
    if (auto q = path.find_first_of("?#"); q != std::string::npos) path.resize(q);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = "/index.html";
    if (path.front() != '/') path.insert(path.begin(), '/');
    const EmbeddedAsset* asset = nullptr;
    // For /guide this tries /guide, /guide.html, /guide/index.html and then /index.html, so an
    // unknown path still gets the start page if the table has one.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("/index.html")}) {
        asset = find_asset(table, candidate);
        if (asset) break;
    }
    if (!asset) return std::unexpected("The page is not part of this build.");
    auto body = decompress_body(*asset);
    if (!body) return std::unexpected(body.error());
    return ServedAsset{std::string(asset->path), std::string(mime_type_for(asset->path)), std::move(*body)};
}

namespace {

struct OpenProjects {
    std::mutex mutex;
    std::set<std::string> noted;               // the texts already looked at
    std::vector<std::filesystem::path> roots;  // canonical folders
};

OpenProjects& open_projects() {
    static OpenProjects state;
    return state;
}

// Compares whole path components, not characters: with root /a/b, the target /a/b/c gives c and
// passes, /a/bc gives ../bc and fails, and the root itself gives a lone dot and fails.
bool inside(const std::filesystem::path& target, const std::filesystem::path& root) {
    auto rel = target.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute() && rel != ".";
}

}  // namespace

void note_open_project(std::string_view projectPath) {
    if (projectPath.empty() || projectPath.starts_with("browser:")) return;
    auto& state = open_projects();
    {
        std::lock_guard lock(state.mutex);
        if (state.noted.contains(std::string(projectPath))) return;
    }
    // The disk lookups run without the lock; if two threads resolve the same path at once, the set
    // and the find below drop the duplicate.
    std::optional<std::filesystem::path> root;
    if (auto book = project::resolve_book_root(projectPath)) {
        root = *book;
    } else if (auto folder = project::resolve_project_path(projectPath);
               folder && project::is_regular(*folder / project::kSeriesFile)) {
        root = *folder;
    }
    if (!root) return;
    std::lock_guard lock(state.mutex);
    // Recorded only once a root was found, so a path that resolves to nothing yet is looked up
    // again next time.
    state.noted.emplace(projectPath);
    if (std::find(state.roots.begin(), state.roots.end(), *root) == state.roots.end()) state.roots.push_back(*root);
}

// Whatever program serves these files notes the books its commands work on.
[[maybe_unused]] const bool kNotesOpenProjects = (commands::set_project_opened_hook(&note_open_project), true);

// Both are cleared together: a text left in noted would make note_open_project return early, and
// its root would not come back.
void forget_open_projects() {
    auto& state = open_projects();
    std::lock_guard lock(state.mutex);
    state.noted.clear();
    state.roots.clear();
}

std::optional<std::string> local_asset_file(std::string_view requestPath) {
    std::string path = percent_decode(requestPath);
    while (path.size() > 1 && path[0] == '/' && path[1] == '/') path.erase(0, 1);
    if (path.empty() || path[0] != '/') return std::nullopt;
    for (const auto& part : std::filesystem::path(path))
        if (part == "..") return std::nullopt;
    std::error_code ec;
    // Resolves symbolic links, so the containment test below sees the file's real location; a
    // missing file ends here with an error.
    auto target = std::filesystem::canonical(path, ec);
    if (ec || !std::filesystem::is_regular_file(target, ec)) return std::nullopt;
    std::vector<std::filesystem::path> roots;
    {
        auto& state = open_projects();
        std::lock_guard lock(state.mutex);
        roots = state.roots;
    }
    // These two folders count as roots even with no project noted; one that cannot be resolved is
    // skipped.
    for (auto fixed : {project::default_library_folder(), std::expected<std::filesystem::path, std::string>(
                                                              core::app_config_dir())}) {
        if (!fixed) continue;
        auto canonicalRoot = std::filesystem::canonical(*fixed, ec);
        if (!ec) roots.push_back(std::move(canonicalRoot));
    }
    for (const auto& root : roots)
        if (inside(target, root)) return target.string();
    return std::nullopt;
}

}  // namespace folionest::shell
