/*
 * Checks a project folder and reports what it finds as a list of issues, each with a severity, a
 * stable id and, where one exists, a named repair with its safety. One pass gathers the Markdown
 * files and their front matter, and the later checks share those results by index: ids, flags,
 * manifest entries and links. The manifest is compared with the files only when it could be read.
 * The SQLite stores are opened read-only, and a problem in one check becomes an issue so that the
 * others still run. Opening a project first prepares the folder and then runs this same check.
 */
#include "health/health_check.hpp"

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <sqlite3.h>

#include "core/hashing.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/journal.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/project_open.hpp"
#include "research/store.hpp"

namespace folionest::health {

namespace fs = std::filesystem;

std::string health_issue_id(std::string_view code, const std::optional<std::string>& path,
                            const std::optional<std::string>& document_id) {
    std::string key(code);
    key += ':';
    // An absent path adds nothing between the colons, so it hashes like an empty one.
    key += path.value_or("");
    key += ':';
    key += document_id.value_or("");
    std::string prefix;
    // Underscores become hyphens and ASCII capitals become small letters by adding 32: 'I' is 73
    // and 'i' is 105. Other characters pass unchanged.
    for (char c : code) prefix += c == '_' ? '-' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return "health-" + prefix + "-" + core::fnv1a_hex(key);
}

// The one place where issues are put together, so that id and code cannot drift apart. A repair
// action of nullopt goes with "not-repairable" in the calls below.
ProjectHealthIssue project_health_issue(std::string severity, std::string category, std::string code,
                                        std::string message, std::optional<std::string> path,
                                        std::optional<std::string> document_id, std::string repair_safety,
                                        std::optional<std::string> repair_action, const Json& details) {
    ProjectHealthIssue issue;
    // Has to come before the moves below, which would leave code, path and document_id without
    // their text.
    issue.id = health_issue_id(code, path, document_id);
    issue.severity = std::move(severity);
    issue.category = std::move(category);
    issue.code = std::move(code);
    issue.message = std::move(message);
    issue.path = std::move(path);
    issue.documentId = std::move(document_id);
    issue.repairSafety = std::move(repair_safety);
    issue.repairAction = std::move(repair_action);
    // Callers with nothing to add pass nullptr, which becomes a JSON null here.
    issue.details = OrderedJson(details);
    return issue;
}

// Offers no repair action, because any repair would have to rewrite text that is not valid UTF-8.
ProjectHealthIssue invalid_utf8_issue(const std::string& path) {
    return project_health_issue("warning", "frontMatter", "DOCUMENT_NOT_UTF8",
                                "A Markdown file is not valid UTF-8 text; Folionest reads it but will not change it.",
                                path, std::nullopt, "not-repairable", std::nullopt, nullptr);
}

// The reader's error goes into the message but not into the id, so the id stays the same if the
// reason changes.
ProjectHealthIssue unreadable_file_issue(const std::string& path, const std::string& error) {
    return project_health_issue("warning", "frontMatter", "DOCUMENT_UNREADABLE",
                                "A Markdown file could not be read (" + error +
                                    "); Folionest leaves it as it is.",
                                path, std::nullopt, "not-repairable", std::nullopt, nullptr);
}

// Filed under "structure" rather than "frontMatter", since it concerns a whole folder and not one
// document.
ProjectHealthIssue unreadable_folder_issue(const std::string& path, const std::string& error) {
    return project_health_issue("warning", "structure", "FOLDER_UNREADABLE",
                                "A folder could not be read (" + error +
                                    "); Folionest leaves what it holds as it is.",
                                path, std::nullopt, "not-repairable", std::nullopt, nullptr);
}

// Files come first, then folders, each in the order given. A file without a read_error adds
// nothing.
std::vector<ProjectHealthIssue> unreadable_issues(const std::vector<project::MarkdownFile>& files,
                                                  const std::vector<project::UnreadableFolder>& folders) {
    std::vector<ProjectHealthIssue> issues;
    for (const auto& file : files)
        if (file.read_error) issues.push_back(unreadable_file_issue(file.relative_path, *file.read_error));
    for (const auto& folder : folders) issues.push_back(unreadable_folder_issue(folder.relative_path, folder.error));
    return issues;
}

namespace {

// `unreadable` is a store SQLite could not read for another reason (a lock,
// a journal a read-only open cannot play back): not known to be damaged.
enum class StoreState { sound, unopened, damaged, unreadable };

// Whether SQLite reads through a store. It is opened read-only, so the check
// never changes it.
StoreState sqlite_store_state(const fs::path& file) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    // SQLite can hand back a handle even when opening fails, so the pointer takes ownership before
    // rc is looked at; otherwise the early return would leak it.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close_v2);
    if (rc != SQLITE_OK) return StoreState::unopened;
    // Waits up to 5000 milliseconds for another connection's lock before SQLite reports the store
    // as busy.
    sqlite3_busy_timeout(db.get(), 5000);
    sqlite3_stmt* statement = nullptr;
    // The answer if neither branch below learns more, for example when the store stays locked past
    // the timeout.
    StoreState state = StoreState::unreadable;
    // quick_check gives a single row "ok" for a sound store and rows describing problems
    // otherwise, so the first row is enough to decide.
    if (sqlite3_prepare_v2(db.get(), "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // This text belongs to the statement and is gone after sqlite3_finalize, so it is compared
        // before that call. A null pointer counts as damage.
        const auto* first = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        state = first && std::string_view(first) == "ok" ? StoreState::sound : StoreState::damaged;
    } else if (research::is_damaged_store_code(sqlite3_extended_errcode(db.get()))) {
        state = StoreState::damaged;
    }
    // Finalizing a null statement does nothing, so this also suits a failed prepare. It runs
    // before db closes the connection on return.
    sqlite3_finalize(statement);
    return state;
}

// The sentence for an index store SQLite cannot read through, or none.
std::optional<std::string> index_store_damage(const fs::path& index) {
    // Damaged and unreadable end in the same sentence, because the remedy for an index is a
    // rebuild either way. The research store check does keep them apart.
    switch (sqlite_store_state(index)) {
        case StoreState::sound: return std::nullopt;
        case StoreState::unopened: return "The project index could not be opened and can be rebuilt from local files.";
        case StoreState::damaged:
        case StoreState::unreadable: break;
    }
    return "The project index is damaged and can be rebuilt from local files.";
}

// The error_code form does not throw: a path that is missing or cannot be examined simply counts
// as no folder.
bool is_folder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Takes the first "id" entry that has a value. An empty id is passed over, so a document with only
// "id:" counts as having none.
std::optional<std::string> document_identifier(const project::FrontMatterEntries& entries) {
    for (const auto& [key, value] : entries)
        if (key == "id" && !value.empty()) return value;
    return std::nullopt;
}

// Markdown "](target)" and wiki "[[target|alias]]" targets of one line.
void collect_line_targets(std::string_view line, std::vector<std::string>& out) {
    // Reduces a raw target to the bare name or path: outer space goes first, then everything from
    // the first bar, then angle brackets at both ends. "<maps/north.png>" becomes "maps/north.png"
    // and "Mara|the captain" becomes "Mara".
    auto normalise = [](std::string_view raw) {
        std::string_view target = core::trim(raw);
        if (auto bar = target.find('|'); bar != std::string_view::npos) target = core::trim(target.substr(0, bar));
        while (!target.empty() && target.front() == '<') target.remove_prefix(1);
        while (!target.empty() && target.back() == '<') target.remove_suffix(1);
        while (!target.empty() && target.front() == '>') target.remove_prefix(1);
        while (!target.empty() && target.back() == '>') target.remove_suffix(1);
        return std::string(target);
    };
    // In "[a](b.md) [c](d.md)" the first open is 2 and close is 8, so the target is the 4
    // characters from 4, "b.md", and the search goes on at 9. An opening with no close ends this
    // scan.
    for (std::size_t at = 0;;) {
        const std::size_t open = line.find("](", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = line.find(')', open + 2);
        if (close == std::string_view::npos) break;
        std::string_view raw = core::trim(line.substr(open + 2, close - open - 2));
        if (!raw.empty()) out.push_back(normalise(raw));
        at = close + 1;
    }
    // Starts again from the beginning of the line, so wiki targets follow the Markdown ones in
    // out, whatever their order in the text.
    for (std::size_t at = 0;;) {
        const std::size_t open = line.find("[[", at);
        if (open == std::string_view::npos) break;
        const std::size_t close = line.find("]]", open + 2);
        if (close == std::string_view::npos) break;
        std::string_view inner = line.substr(open + 2, close - open - 2);
        // Without a bar, find gives npos and substr keeps the whole inner text. For
        // "[[Mara|captain]]" the bar is at 4, which leaves "Mara".
        std::string_view head = core::trim(inner.substr(0, inner.find('|')));
        if (!head.empty()) out.push_back(normalise(head));
        at = close + 2;
    }
}

// Tries the target as a path beside the document, then as a path from the project folder, and last
// as a bare file name, first under assets and then in the whole project. The cheap lookups come
// first because the name search walks folders.
bool link_target_found(const fs::path& folder, const std::string& document, const std::string& target,
                       std::unordered_map<std::string, bool>& name_cache) {
    // A target that fails validation is never joined to a folder as a path; if it has no slash it
    // can still be searched for by name.
    if (project::validate_relative_path(target, "Asset path")) {
        auto parent = project::parent_relative_path(document);
        // A document without a parent path is looked up from the project folder itself.
        fs::path beside = parent ? project::join_relative(folder, *parent) : folder;
        if (project::is_regular(project::join_relative(beside, target))) return true;
        if (project::is_regular(project::join_relative(folder, target))) return true;
    }
    // A target with a slash names a definite place, so a file with the same name elsewhere does
    // not count.
    if (target.find('/') != std::string::npos) return false;
    // The cache is keyed by the target alone, which works because the name search does not depend
    // on the document. The "beside" lookup does, so it stays outside the cache.
    auto cached = name_cache.find(target);
    if (cached != name_cache.end()) return cached->second;
    bool found = false;
    // A walk that fails counts as finding nothing, and the wider search below still gets its turn.
    auto in_assets = project::walk_folder_files(folder / "assets", target);
    if (in_assets && !in_assets->empty()) found = true;
    if (!found) {
        auto anywhere = project::walk_folder_files(folder, target);
        found = anywhere && !anywhere->empty();
    }
    // Misses are stored as well, so a name that many documents link to in vain costs one search
    // per run.
    name_cache.emplace(target, found);
    return found;
}

}  // namespace

// Only an unresolved project path or a failed collection of Markdown files ends the check with an
// error. Everything found later goes into the report, in the order of the checks below.
std::expected<ProjectHealthReport, std::string> run_project_health_check(std::string_view project_path) {
    auto resolved = project::resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& folder = *resolved;
    ProjectHealthReport report;
    report.projectPath = core::path_text(folder);
    report.checkedAt = core::utc_timestamp_now();
    std::vector<project::UnreadableFolder> unreadable_folders;
    // Folders that could not be read are gathered separately; they become issues and also keep the
    // manifest check from calling their files missing.
    auto files = project::collect_markdown_files(folder, &unreadable_folders);
    if (!files) return std::unexpected(files.error());
    auto& issues = report.issues;
    auto add = [&](ProjectHealthIssue issue) { issues.push_back(std::move(issue)); };

    const fs::path metadata = folder / std::string(project::kMetadataFolder);
    // Kept for later: it also decides which code a missing manifest gets.
    const bool has_metadata = is_folder(metadata);
    if (!has_metadata)
        add(project_health_issue("warning", "structure", "METADATA_FOLDER_MISSING",
                                 "Folionest metadata folders are missing.", ".folionest", std::nullopt, "safe",
                                 "recreateMetadataFolders", nullptr));
    // Runs even when the metadata folder itself is missing, so that case gives one warning and
    // three infos, all naming the same repair.
    for (std::string_view name : {"snapshots", "trash", "logs"})
        if (!is_folder(metadata / std::string(name)))
            add(project_health_issue("info", "structure", "METADATA_SUBFOLDER_MISSING",
                                     "The .folionest/" + std::string(name) + " folder is missing.",
                                     ".folionest/" + std::string(name), std::nullopt, "safe",
                                     "recreateMetadataFolders", nullptr));

    // Reported for information only: there is no repair action, and the text comes from the
    // journal code.
    for (const auto& set_aside : project::set_aside_book_journals(folder))
        add(project_health_issue("warning", "structure", "JOURNAL_SET_ASIDE", project::set_aside_journal_text(set_aside),
                                 set_aside, std::nullopt, "not-repairable", std::nullopt, nullptr));

    // Stays empty when the manifest is missing or invalid, which skips the whole comparison of
    // entries and files further down.
    std::optional<project::FolionestProjectManifest> manifest;
    const std::string kManifest(project::kManifestFile);
    if (project::is_regular(folder / kManifest)) {
        auto read = project::read_project_manifest(folder);
        if (!read) {
            // An invalid manifest is not repairable here, unlike a missing one, which can be
            // created from the files.
            add(project_health_issue("error", "manifest", "MANIFEST_INVALID", read.error(), kManifest, std::nullopt,
                                     "not-repairable", std::nullopt, nullptr));
        } else {
            manifest = std::move(*read);
            // Holds pointers into manifest, so it has to be built after the move above and
            // manifest must not be reassigned while it is in use.
            const std::pair<const char*, std::pair<const std::string*, const char*>> roots[] = {
                {"manuscriptRoot", {&manifest->manuscriptRoot, "manuscript"}},
                {"codexRoot", {&manifest->codexRoot, "codex"}},
                {"assetsRoot", {&manifest->assetsRoot, "assets"}},
                {"exportsRoot", {&manifest->exportsRoot, "exports"}},
                {"internalRoot", {&manifest->internalRoot, ".folionest"}},
            };
            // All differing roots go into one issue. A codexRoot of "notes" adds field
            // "codexRoot", actual "notes" and expected "codex".
            Json mismatches = Json::array();
            for (const auto& [field, values] : roots)
                if (*values.first != values.second)
                    mismatches.push_back({{"field", field}, {"actual", *values.first}, {"expected", values.second}});
            if (!mismatches.empty())
                add(project_health_issue("warning", "manifest", "MANIFEST_ROOT_MISMATCH",
                                         "Project manifest roots do not match the current Folionest filesystem layout.",
                                         kManifest, std::nullopt, "safe", "normalizeManifestRoots",
                                         Json{{"mismatches", mismatches}}));
        }
    } else {
        add(project_health_issue("warning", "manifest",
                                 has_metadata ? "MANIFEST_MISSING_FOLIONEST_SHAPED_PROJECT" : "MANIFEST_MISSING",
                                 "This looks like a Folionest project, but the manifest is missing.", kManifest,
                                 std::nullopt, "safe", "createManifestFromCurrentFiles", nullptr));
    }

    // Front matter of every file, parsed once.
    std::vector<project::FrontMatterEntries> entries;
    // Runs parallel to files and entries: index i means the same document in all three, so none of
    // them may be sorted or filtered alone.
    std::vector<std::optional<std::string>> identifiers;
    entries.reserve(files->size());
    for (const auto& file : *files) {
        entries.push_back(project::parse_front_matter(file.text).entries);
        identifiers.push_back(document_identifier(entries.back()));
    }

    // Files that are not UTF-8 are named once and never offered a repair
    // that would rewrite them.
    for (const auto& file : *files)
        if (!file.valid_utf8 && !file.read_error) add(invalid_utf8_issue(file.relative_path));
    // Files with a read error are reported here, which is why the loop above leaves them out.
    for (auto& issue : unreadable_issues(*files, unreadable_folders)) add(std::move(issue));

    // An ordered map, so duplicate ids are reported in the same sorted order on each run.
    std::map<std::string, std::vector<std::string>> identifier_paths;
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto& path = (*files)[i].relative_path;
        // Support files are neither asked for an id nor counted as duplicates.
        if (project::is_support_file(path)) continue;
        // A file that is not UTF-8 still counts towards duplicates if its id could be read, but it
        // is not reported for lacking one, since adding an id would rewrite it.
        if (identifiers[i]) identifier_paths[*identifiers[i]].push_back(path);
        else if ((*files)[i].valid_utf8)
            add(project_health_issue("warning", "frontMatter", "DOCUMENT_ID_MISSING",
                                     "A Markdown file is missing a stable Folionest document ID.", path, std::nullopt,
                                     "needs-confirmation", "addDocumentId", nullptr));
    }
    // The issue carries the shared id and no single path; the files involved are listed in
    // details.
    for (const auto& [identifier, paths] : identifier_paths)
        if (paths.size() >= 2)
            add(project_health_issue("error", "frontMatter", "DOCUMENT_ID_DUPLICATE",
                                     "Two or more Markdown files share the same document ID.", std::nullopt,
                                     identifier, "needs-confirmation", "resolveDuplicateDocumentId",
                                     Json{{"paths", paths}}));
    for (std::size_t i = 0; i < files->size(); ++i) {
        const auto& path = (*files)[i].relative_path;
        // The repair offered below edits the file, so text that is not UTF-8 is left out.
        if (!(*files)[i].valid_utf8) continue;
        const std::string kind = manuscript::manuscript_unit_kind(path, entries[i]);
        if (manuscript::missing_include_in_manuscript_flag(path, kind, entries[i]))
            add(project_health_issue("info", "frontMatter", "MANUSCRIPT_INCLUDE_FLAG_MISSING",
                                     "Printable manuscript prose is missing include_in_manuscript: true.", path,
                                     identifiers[i], "safe", "addIncludeInManuscript", nullptr));
    }

    if (manifest) {
        // Unlike identifier_paths, these three maps include support files, because a manifest
        // entry may point to one.
        std::unordered_map<std::string, std::string> locations;
        std::unordered_map<std::string, std::size_t> carriers;
        std::unordered_map<std::string, std::size_t> listed;
        for (std::size_t i = 0; i < files->size(); ++i) {
            if (identifiers[i]) {
                // When several files carry one id the last one wins, so carriers is needed to tell
                // whether this location is the only candidate.
                locations[*identifiers[i]] = (*files)[i].relative_path;
                ++carriers[*identifiers[i]];
            }
            listed.emplace((*files)[i].relative_path, i);
        }
        // A file in a folder that cannot be read is not missing, only unseen.
        auto unseen = [&](const std::string& path) {
            // The added slash keeps an unreadable "part" from covering "part-two/one.md"; only
            // paths really inside the folder match.
            for (const auto& unreadable : unreadable_folders)
                if (path.starts_with(unreadable.relative_path + "/")) return true;
            return false;
        };
        std::unordered_set<std::string> manifest_paths;
        for (const auto& entry : manifest->documents) {
            // Recorded before any check can skip the entry, so the last loop never reports a
            // listed file as unlisted.
            manifest_paths.insert(entry.path);
            if (unseen(entry.path)) continue;
            if (auto file = listed.find(entry.path); file != listed.end()) {
                // A file without an id is no mismatch; the id check above deals with it.
                const auto& identifier = identifiers[file->second];
                if (identifier && *identifier != entry.id)
                    add(project_health_issue("warning", "frontMatter", "DOCUMENT_ID_MISMATCH",
                                             "A Markdown file's ID does not match the project manifest.", entry.path,
                                             entry.id, "needs-confirmation", "restoreManifestDocumentId",
                                             Json{{"manifestId", entry.id}, {"frontmatterId", *identifier}}));
                // The file is where the manifest says, so nothing below applies to it.
                continue;
            }
            // One segment starting with a dot is enough: ".trash/old.md" is hidden, while "." and
            // ".." are path steps and do not count.
            bool hidden = false;
            for (auto segment : core::split_on(entry.path, '/'))
                hidden = hidden || (segment.starts_with('.') && segment != "." && segment != "..");
            const bool sidecar = project::is_beat_sheet_path(entry.path) || project::is_chapter_notes_path(entry.path);
            auto found = locations.find(entry.id);
            const bool is_found = found != locations.end();
            // Two files with the entry's id (a moved chapter and a note copied
            // from it): which one moved is the writer's call, never a safe guess.
            const bool ambiguous = is_found && carriers[entry.id] > 1;
            // The cases are tried in order, so a hidden path wins over a sidecar. Both keep
            // "safe"; only a moved file can lower it.
            std::string safety = "safe";
            std::string action;
            Json details = nullptr;
            if (hidden) {
                action = "removeUnsupportedManifestEntry";
                details = Json{{"reason", "hiddenPath"}};
            } else if (sidecar) {
                action = "recreateManuscriptSidecar";
                if (is_found) details = Json{{"foundPath", found->second}};
            } else {
                action = "locateMovedFile";
                // Exactly one file with the entry's id gives a foundPath and stays safe. With
                // none, or with two, no path is suggested and the writer has to confirm.
                if (is_found && !ambiguous) details = Json{{"foundPath", found->second}};
                else safety = "needs-confirmation";
            }
            add(project_health_issue("warning", "manifest", "DOCUMENT_FILE_MISSING",
                                     entry.title + " is listed in the project but the file is missing.", entry.path,
                                     entry.id, safety, action, details));
        }
        // The opposite direction: files on disk that no entry names. A file with an id can be
        // added safely, while one without needs confirmation.
        for (std::size_t i = 0; i < files->size(); ++i) {
            const auto& path = (*files)[i].relative_path;
            if (manifest_paths.contains(path) || project::is_support_file(path) || !(*files)[i].valid_utf8) continue;
            add(project_health_issue("info", "manifest", "DOCUMENT_MISSING_FROM_MANIFEST",
                                     "A Markdown file exists on disk but is not listed in the manifest.", path,
                                     identifiers[i], identifiers[i] ? "safe" : "needs-confirmation",
                                     "addFileToManifest", nullptr));
        }
    }

    // A missing index is only an info and a damaged one a warning, but both lead to the same safe
    // rebuild.
    const fs::path index = metadata / "index.sqlite";
    if (!project::is_regular(index)) {
        add(project_health_issue("info", "index", "INDEX_MISSING",
                                 "The project index is missing and can be rebuilt from local files.",
                                 ".folionest/index.sqlite", std::nullopt, "safe", "rebuildIndex", nullptr));
    } else {
        if (auto damage = index_store_damage(index))
            add(project_health_issue("warning", "index", "INDEX_CORRUPT", *damage, ".folionest/index.sqlite",
                                     std::nullopt, "safe", "rebuildIndex", nullptr));
    }

    // The research store holds what no other file does: a damaged one is set
    // aside (never removed) only when the writer chooses.
    if (const fs::path research = metadata / std::string(research::kResearchStoreFile);
        project::is_regular(research) && sqlite_store_state(research) == StoreState::damaged)
        add(project_health_issue("warning", "research", "RESEARCH_STORE_CORRUPT",
                                 std::string(research::kResearchStoreDamaged), ".folionest/research.sqlite",
                                 std::nullopt, "needs-confirmation", "startNewResearchStore", nullptr));

    // Shared by all documents in this run and dropped with it, so files added later are seen by
    // the next check.
    std::unordered_map<std::string, bool> name_cache;
    for (const auto& file : *files) {
        std::vector<std::string> targets;
        for (auto line : core::split_on(file.text, '\n')) {
            // Splitting at line feeds leaves a carriage return at the end of lines from CRLF
            // files.
            if (line.ends_with('\r')) line.remove_suffix(1);
            // Skips the two scans for lines that hold neither kind of link opening.
            if (line.find("](") == std::string_view::npos && line.find("[[") == std::string_view::npos) continue;
            collect_line_targets(line, targets);
        }
        for (const auto& target : targets) {
            // External references and links to a heading in the same document name no project
            // file, so there is nothing to look for.
            if (project::is_external_asset_ref(target) || target.starts_with('#')) continue;
            if (link_target_found(folder, file.relative_path, target, name_cache)) continue;
            add(project_health_issue("warning", "assets", "ASSET_LINK_MISSING",
                                     "A Markdown link points to a file Folionest could not find.", file.relative_path,
                                     std::nullopt, "needs-confirmation", "locateAsset", Json{{"assetRef", target}}));
        }
    }
    return report;
}

// Preparation comes first, and the check runs on the folder it returns rather than on the path as
// given. If preparation fails, its error is returned and no check is made.
std::expected<ProjectHealthReport, std::string> open_folionest_project(std::string_view project_path) {
    auto folder = project::prepare_project_for_opening(project_path);
    if (!folder) return std::unexpected(folder.error());
    return run_project_health_check(core::path_text(*folder));
}

}  // namespace folionest::health
