/*
 * Prepares a project's folders, walks its tree and classifies paths relative to it. Both walks
 * keep a stack of folders still to list and hand over what is not a folder; walk_tree takes its
 * skip rule from the caller, while walk_tree_entries has a fixed one and works on open
 * descriptors. The classifiers look at path text and front matter without touching the disk. They
 * build on one another up to is_note_document, where the order of the checks decides the answer.
 */
#include "project/folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/metadata_paths.hpp"
#include "project/unit_kinds.hpp"

namespace folionest::project {

namespace {
// What follows the last '/' (filename() of a path, without making one).
std::string_view last_component(std::string_view relative) {
    std::size_t slash = relative.rfind('/');
    // A path ending in '/' has an empty last component.
    return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}
}  // namespace

bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::expected<void, std::string> ensure_metadata_folder(const fs::path& project) {
    std::error_code ec;
    // No error is reported for a folder that already exists, so this can be called again on a
    // finished project.
    fs::create_directories(project, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (auto made = metadata_folder_path(project, ""); !made) return std::unexpected(std::move(made.error()));
    return {};
}

std::expected<void, std::string> ensure_metadata_folders(const fs::path& project) {
    if (auto made = ensure_metadata_folder(project); !made) return made;
    // A folder that leads out of the book is refused by the work that writes there.
    for (const char* folder : {"snapshots", "trash", "logs"})
        if (auto made = metadata_folder_path(project, folder); !made && !is_metadata_refusal(made.error()))
            return std::unexpected(std::move(made.error()));
    std::error_code ec;
    fs::create_directories(project / "research" / "attachments", ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

std::array<std::string_view, 4> project_root_names() { return {"manuscript", "codex", "assets", "exports"}; }

std::expected<void, std::string> remove_empty_generated_folders(const fs::path& project) {
    // Only empty folders go: whatever the writer keeps in an old generated
    // folder (even a file the app once generated there) stays in place.
    for (std::string_view name : {"state/chapters", "state/characters", "state", "timeline"}) {
        std::error_code ec;
        const fs::path p = project / name;
        // The status of the name itself is asked, so a link called "state" is left alone, just as
        // a missing folder is.
        if (!fs::is_directory(fs::symlink_status(p, ec))) continue;
        fs::directory_iterator it(p, ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        // An iterator that already equals the end means an empty folder; anything else keeps the
        // folder.
        if (it != fs::directory_iterator()) continue;
        // remove() never takes a folder that is not empty.
        fs::remove(p, ec);
        // A file that arrived after the emptiness check shows up here as an error.
        if (ec)
            return std::unexpected("Could not remove empty generated " + std::string(name) +
                                   " folder: " + core::io_error_text(ec));
    }
    return {};
}

bool is_skipped_walk_name(std::string_view name) {
    if (!name.starts_with('.') && name != "node_modules") return false;
    // A name that is not valid UTF-8 is not skipped even when it begins with '.', so the walks do
    // look at it.
    return core::is_valid_utf8(name);
}

bool is_skipped_walk_entry(const fs::path& entry, const fs::path& root) {
    // Comparing paths costs more than the name: only a name that would be
    // skipped is compared with the root.
    return is_skipped_walk_name(last_component(entry.native())) && entry != root;
}

std::string walk_error_text(const std::error_code& error, const fs::path& path) {
    if (path.empty()) return core::io_error_text(error);
    return "IO error for operation on " + core::path_text(path) + ": " + core::io_error_text(error);
}

// Answers none with `ec` set when the type cannot be told, so callers check `ec` before they use
// the type.
fs::file_type entry_type(const fs::directory_entry& entry, std::error_code& ec) {
    // libstdc++ answers these from the listing's cached type; symlink_status()
    // would stat every time.
    if (entry.is_symlink(ec)) return fs::file_type::symlink;
    if (ec) return fs::file_type::none;
    // Links must be ruled out before this: is_directory follows them, and a link to a folder would
    // then be entered by the walk, possibly in a circle.
    if (entry.is_directory(ec)) return fs::file_type::directory;
    if (ec) return fs::file_type::none;
    if (entry.is_regular_file(ec)) return fs::file_type::regular;
    if (ec) return fs::file_type::none;
    // What is left, such as a socket or a pipe, costs a real status call.
    return entry.symlink_status(ec).type();
}

// Folders are taken from the back of a stack instead of by recursion, so a deep tree does not use
// up the call stack. With folders a and b and a file f in the root, listed in that order, f is
// visited first, then what is in b, then what is in a.
std::expected<void, std::string> walk_tree(const fs::path& root,
                                           const std::function<bool(const fs::directory_entry&)>& skip,
                                           const std::function<void(const fs::directory_entry&)>& visit,
                                           const UnreadableEntry& unreadable) {
    std::vector<fs::path> pending{root};
    // The root must be listed; a folder below it may be passed over.
    auto failed = [&](const std::error_code& ec, const fs::path& dir) -> bool {
        // True means the walk has to end. Otherwise the folder has been reported and the caller
        // carries on with the next one.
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
        // A failed increment turns the iterator into the end iterator, so the loop stops and `ec`
        // is looked at after it.
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (skip(entry)) continue;
            std::error_code tec;
            const auto type = entry_type(entry, tec);
            // Ends the walk even when `unreadable` is given, because that covers folders that
            // cannot be listed, not entries of unknown type.
            if (tec) return std::unexpected(walk_error_text(tec, entry.path()));
            if (type == fs::file_type::directory) pending.push_back(entry.path());
            else visit(entry);
        }
        // Entries handed over before the listing broke off stay visited.
        if (ec && failed(ec, dir)) return std::unexpected(walk_error_text(ec, dir));
    }
    return {};
}

namespace {

struct DirCloser {
    // Closing the listing also closes the descriptor that fdopendir took over.
    void operator()(DIR* dir) const { ::closedir(dir); }
};

fs::file_type type_of_mode(mode_t mode) {
    // The mask drops the permission bits: mode 0100644 leaves 0100000, which is S_IFREG.
    switch (mode & S_IFMT) {
        case S_IFREG: return fs::file_type::regular;
        case S_IFDIR: return fs::file_type::directory;
        case S_IFLNK: return fs::file_type::symlink;
        case S_IFBLK: return fs::file_type::block;
        case S_IFCHR: return fs::file_type::character;
        case S_IFIFO: return fs::file_type::fifo;
        case S_IFSOCK: return fs::file_type::socket;
        default: return fs::file_type::unknown;
    }
}

// The type the listing gives, or none when it does not say.
fs::file_type type_of_listing(unsigned char d_type) {
    switch (d_type) {
        case DT_REG: return fs::file_type::regular;
        case DT_DIR: return fs::file_type::directory;
        case DT_LNK: return fs::file_type::symlink;
        case DT_BLK: return fs::file_type::block;
        case DT_CHR: return fs::file_type::character;
        case DT_FIFO: return fs::file_type::fifo;
        case DT_SOCK: return fs::file_type::socket;
        // DT_UNKNOWN lands here, since some file systems leave the type out. walk_tree_entries
        // takes none as the sign to ask fstatat.
        default: return fs::file_type::none;
    }
}

// `folder` joined with `name` as fs::path's operator/ joins them.
void join_into(std::string& out, std::string_view folder, std::string_view name) {
    // `out` is overwritten first, so `folder` and `name` must not point into it. Reusing it saves
    // an allocation for most entries. "a" and "a/" both give "a/b" for the name "b", and an empty
    // folder gives "b".
    out.assign(folder);
    if (!out.empty() && !out.ends_with('/')) out += '/';
    out += name;
}

}  // namespace

std::expected<void, std::string> walk_tree_entries(const fs::path& root,
                                                   const std::function<void(const WalkedEntry&)>& visit,
                                                   const UnreadableEntry& unreadable) {
    // `path` is what gets opened, `relative` is what visitors see; it is empty for the root.
    struct Pending {
        std::string path;
        std::string relative;
    };
    std::vector<Pending> pending{{root.native(), {}}};
    bool at_root = true;
    auto error_of = [](int err) { return std::error_code(err, std::generic_category()); };
    // The root must be listed; a folder below it may be passed over.
    auto failed = [&](int err, const std::string& dir, bool is_root) -> bool {
        if (!unreadable || is_root) return true;
        unreadable(fs::path(dir), walk_error_text(error_of(err), fs::path(dir)));
        return false;
    };
    // Shared by all entries of the walk. The views in a WalkedEntry point into these buffers, so a
    // visitor must copy what it wants to keep after it returns.
    std::string entry_path, entry_relative;
    while (!pending.empty()) {
        const Pending dir = std::move(pending.back());
        pending.pop_back();
        // The root is the first folder taken from the stack, so this is true once and false from
        // then on.
        const bool is_root = std::exchange(at_root, false);
        // As opendir opens it: a link named as the root is followed.
        const int fd = ::open(dir.path.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
        std::unique_ptr<DIR, DirCloser> listing(fd < 0 ? nullptr : ::fdopendir(fd));
        if (!listing) {
            // Saved before close, which may change errno.
            const int err = errno;
            // fdopendir takes over the descriptor when it succeeds; after a failure it is still
            // ours to close.
            if (fd >= 0) ::close(fd);
            if (failed(err, dir.path, is_root))
                return std::unexpected(walk_error_text(error_of(err), fs::path(dir.path)));
            continue;
        }
        // Belongs to `listing` and is closed with it at the end of this round, so visitors may use
        // it but must not close or keep it.
        const int dir_fd = ::dirfd(listing.get());
        int err = 0;
        while (true) {
            // readdir answers null both at the end and on an error, and errno alone tells them
            // apart. It is cleared before every call because a visitor may have left a value in
            // it.
            errno = 0;
            const dirent* ent = ::readdir(listing.get());
            if (!ent) {
                err = errno;
                break;
            }
            const std::string_view name(ent->d_name);
            if (name == "." || name == ".." || is_skipped_walk_name(name)) continue;
            join_into(entry_path, dir.path, name);
            fs::file_type type = type_of_listing(ent->d_type);
            if (type == fs::file_type::none) {
                struct stat st {};
                // Asked by name within the open folder and without following links, so a link is
                // reported as a link here too.
                if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return std::unexpected(walk_error_text(error_of(errno), fs::path(entry_path)));
                type = type_of_mode(st.st_mode);
            }
            if (dir.relative.empty()) entry_relative.assign(name);
            else join_into(entry_relative, dir.relative, name);
            // Subfolders wait as paths, not as descriptors, so the walk holds one folder open at a
            // time however large the tree is.
            if (type == fs::file_type::directory) pending.push_back({entry_path, entry_relative});
            else visit(WalkedEntry{dir_fd, ent->d_name, entry_path, entry_relative, type});
        }
        if (err != 0 && failed(err, dir.path, is_root))
            return std::unexpected(walk_error_text(error_of(err), fs::path(dir.path)));
    }
    return {};
}

std::expected<std::vector<fs::path>, std::string> walk_folder_files(const fs::path& folder,
                                                                    std::string_view file_name) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A missing folder gives an empty list, not an error. A link to a folder is accepted here, as
    // walk_tree follows its root.
    if (!fs::is_directory(folder, ec)) return found;
    auto walked = walk_tree(
        folder, [&](const fs::directory_entry& e) { return is_skipped_walk_entry(e.path(), folder); },
        [&](const fs::directory_entry& e) {
            std::error_code sec;
            // Judged by the entry's own type, so a link with the wanted name is left out.
            if (e.symlink_status(sec).type() == fs::file_type::regular && e.path().filename().native() == file_name)
                found.push_back(e.path());
        });
    if (!walked) return std::unexpected(walked.error());
    // Listings come in no fixed order. Paths compare part by part, so "a/book.md" comes before
    // "a-b/book.md", though '-' sorts before '/' as a byte.
    std::sort(found.begin(), found.end());
    return found;
}

bool has_shelf_marker(const fs::path& project) {
    std::error_code ec;
    return fs::is_regular_file(project / kMetadataFolder / "shelf.json", ec);
}

bool is_markdown_name(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".md" is refused, while "a.b.MD" passes
    // on its last dot.
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return core::equals_ascii_ci(ext, "md") || core::equals_ascii_ci(ext, "mdx");
}

bool is_markdown_file(const fs::path& path) { return is_markdown_name(last_component(path.native())); }

// "notes/a.md" gives "notes". A bare "a.md" gives nullopt, so having no parent is not mistaken for
// an empty name.
std::optional<std::string> parent_relative_path(std::string_view relative) {
    auto parts = core::split_on(relative, '/');
    if (parts.size() < 2) return std::nullopt;
    std::size_t last = relative.rfind('/');
    return std::string(relative.substr(0, last));
}

namespace {
// Whether `folder` sits in `path` at a part's start and a '/' follows it,
// compared by `same`.
template <class Same>
bool folder_at_part(std::string_view path, std::string_view folder, Same same) {
    // Tries the start of the path and then the place after each '/'. For "my/notes/a.md" and
    // "notes", offset 0 fails, and offset 3 matches with the '/' at 8. "mynotes/a.md" does not
    // match, because its "notes" does not start a part.
    for (std::size_t at = 0;;) {
        const std::size_t end = at + folder.size();
        // The bounds check comes first, so path[end] is not read past the end. It also means that
        // a name closing the path does not count: "my/notes" is not in "notes".
        if (end < path.size() && path[end] == '/' && same(path.substr(at, folder.size()), folder)) return true;
        const std::size_t slash = path.find('/', at);
        if (slash == std::string_view::npos) return false;
        at = slash + 1;
    }
}

bool same_bytes(std::string_view a, std::string_view b) { return a == b; }

// path_in_folder on the path's ASCII lower-case form, `folder` being lower case.
bool path_in_folder_ci(std::string_view path, std::string_view folder) {
    return core::equals_ascii_ci(path, folder) || folder_at_part(path, folder, core::equals_ascii_ci);
}
}  // namespace

bool path_in_folder(std::string_view path, std::string_view folder) {
    // The folder's own path counts as inside it, but that holds for the whole path only: "notes"
    // does, "my/notes" does not.
    return path == folder || folder_at_part(path, folder, same_bytes);
}

// Counts the folders between `base` and the last part of `path`. Below "/b/m", "/b/m/x.md" gives 0
// and "/b/m/one/x.md" gives 1. A path outside the base, or the base itself, gives 0 too, so the
// answer does not show whether the path is below it.
std::size_t path_depth_below(const fs::path& path, const fs::path& base) {
    auto pi = path.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (pi == path.end() || *pi != *bi) return 0;
    }
    std::size_t rest = static_cast<std::size_t>(std::distance(pi, path.end()));
    return rest == 0 ? 0 : rest - 1;
}

// These answer as on core::ascii_lower of the path, without making it: a
// search and a save ask them of every file of the book.
bool is_notes_path(std::string_view relative) { return path_in_folder_ci(relative, "notes"); }

// The folder may sit at any level and in any ASCII case: "Part1/Scenes/a.md" counts.
bool is_manuscript_path(std::string_view relative) {
    return path_in_folder_ci(relative, "manuscript") || path_in_folder_ci(relative, "books") ||
           path_in_folder_ci(relative, "scenes");
}

bool is_beat_sheet_path(std::string_view relative) {
    const std::string_view name = last_component(relative);
    // The dot in the suffix matters: "ch1.beat-sheet.md" is one, "my-beat-sheet.md" is not.
    return core::equals_ascii_ci(name, "beat-sheet.md") || core::ends_with_ascii_ci(name, ".beat-sheet.md");
}

bool is_chapter_notes_path(std::string_view relative) {
    // The same file names elsewhere are not chapter notes: "manuscript/ch1.notes.md" passes,
    // "codex/notes.md" does not.
    if (!is_manuscript_path(relative)) return false;
    const std::string_view name = last_component(relative);
    return core::equals_ascii_ci(name, "notes.md") || core::ends_with_ascii_ci(name, ".notes.md");
}

bool is_support_file(std::string_view relative) {
    // "state/" counts at the very start of the path, while the two suffixes count in any folder.
    return core::starts_with_ascii_ci(relative, "state/") || core::ends_with_ascii_ci(relative, ".prompt.md") ||
           core::ends_with_ascii_ci(relative, ".state.md");
}

bool is_note_document(std::string_view relative, const FrontMatterEntries& entries) {
    // These are ruled out before the front matter is read, so a beat sheet marked "type: note" is
    // still not a note.
    if (is_support_file(relative) || is_beat_sheet_path(relative) || is_chapter_notes_path(relative)) return false;
    if (auto type = front_matter_value(entries, "type"); type && *type == "note") return true;
    auto unit = front_matter_value(entries, "unit_type");
    // An empty unit_type reads as absent, so unitType is asked in that case as well.
    if (!unit) unit = front_matter_value(entries, "unitType");
    if (unit && *unit == "note") return true;
    // Front matter that names another type does not settle it; the file's place can still make it
    // a note.
    if (is_notes_path(relative)) return true;
    return is_manuscript_note_path(relative);
}

// The answer is spelled as in the table: "./Codex/Items/ring.md" and "items/ring.md" both give
// "items".
std::optional<std::string> codex_folder_of_path(std::string_view relative) {
    while (relative.starts_with("./")) relative.remove_prefix(2);
    const bool in_codex = core::starts_with_ascii_ci(relative, "codex/");
    for (std::string_view folder : kCodexTypeFolders) {
        // 6 is the length of "codex/". Outside the codex the first candidate is empty and cannot
        // match. The '/' required after the name keeps "items-old/a.md" from passing as "items".
        for (std::string_view rest : {in_codex ? relative.substr(6) : std::string_view(), relative})
            if (core::starts_with_ascii_ci(rest, folder) && rest.size() > folder.size() && rest[folder.size()] == '/')
                return std::string(folder);
    }
    // Accepted at the start of the path alone; "codex/people/a.md" gives nullopt.
    if (core::starts_with_ascii_ci(relative, "people/")) return std::string("characters");
    return std::nullopt;
}

}  // namespace folionest::project
