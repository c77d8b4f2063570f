/*
 * Mends the issues a health check reports, and makes a folder with a book.md into a book by way of
 * the same repairs. A repair run makes its own check, picks the issues that may be mended and
 * hands each to a handler chosen by its action word. The handlers share one manifest in memory:
 * most only change it there and mark it, while edits to documents and sidecars reach the disk at
 * once. After the last issue the marked manifest is written, then the index is rebuilt if asked
 * for, and a second check reports what is left. An error from a handler ends the run before those
 * closing steps.
 */
#include "health/repairs.hpp"

#include <filesystem>
#include <set>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "health/index_store.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/sidecars.hpp"
#include "project/project_open.hpp"
#include "manuscript/unit_kinds.hpp"
#include "notes/note_files.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "research/store.hpp"

namespace folionest::health {

namespace fs = std::filesystem;

namespace {

// The first two put the issue's id in the result list of the same name. `nothing` means there was
// no work to do or a needed part was missing, and the id goes in neither list.
enum class Outcome { repaired, skipped, nothing };

// The state carried from one issue to the next, so that a later repair sees what an earlier one
// did to the manifest.
struct Repairs {
    fs::path folder;
    // Empty when the project has no manifest file; handlers that need one test for it first.
    std::optional<project::FolionestProjectManifest> manifest;
    bool manifest_dirty = false;
    // Asks for one rebuild at the end, however many issues call for it.
    bool rebuild = false;

    // Needs a manifest: it is dereferenced without a test, so callers check for one beforehand.
    void touch() {
        manifest->updatedAt = core::utc_timestamp_now();
        manifest_dirty = true;
    }

    struct Document {
        fs::path file;
        std::string text;
        project::FrontMatterEntries entries;
    };

    // The path's text is checked before it is joined to the folder, and the joined target is
    // checked again before it is read. Each call reads from disk, so a second repair of the same
    // document starts from the first one's result and does not undo it.
    std::expected<Document, std::string> read_document(const std::string& relative) const {
        auto checked = project::validate_relative_path(relative, "Document path");
        if (!checked) return std::unexpected(checked.error());
        Document document;
        document.file = project::join_relative(folder, relative);
        if (auto inside = project::check_target_inside(folder, document.file, "Document path"); !inside)
            return std::unexpected(inside.error());
        auto text = core::read_utf8_file(document.file);
        if (!text) return std::unexpected(text.error());
        document.text = std::move(*text);
        document.entries = project::parse_front_matter(document.text).entries;
        return document;
    }

    // Writes one front matter field; a text the writer leaves as it is (a
    // fence line the reader does not take) is no repair.
    static std::expected<Outcome, std::string> put_field(const Document& document, std::string_view key,
                                                         std::string_view value) {
        // The whole text is written back from what was read, so `document` must be fresh. After a
        // write it no longer matches the file, and a second field put from it would lose the
        // first.
        const std::string updated = project::put_front_matter_field(document.text, key, value);
        if (updated == document.text) return Outcome::skipped;
        if (auto written = core::replace_file_atomically(document.file, updated); !written)
            return std::unexpected(written.error());
        return Outcome::repaired;
    }

    // The issue must carry a repair action, as it is dereferenced here; the caller passes over
    // issues without one.
    std::expected<Outcome, std::string> run(const ProjectHealthIssue& issue) {
        const std::string& action = *issue.repairAction;
        if (action == "rebuildIndex") {
            // Only marked here, because the index has to be read from the files as they are after
            // all repairs.
            rebuild = true;
            return Outcome::repaired;
        }
        if (action == "recreateMetadataFolders") {
            if (auto done = project::ensure_metadata_folders(folder); !done) return std::unexpected(done.error());
            return Outcome::repaired;
        }
        if (action == "createManifestFromCurrentFiles") {
            if (auto done = project::ensure_metadata_folders(folder); !done) return std::unexpected(done.error());
            auto built = project::build_project_manifest(folder);
            if (!built) return std::unexpected(built.error());
            if (auto written = project::write_project_manifest(folder, *built); !written)
                return std::unexpected(written.error());
            // Already on disk, so it is not marked as changed. Later handlers work on this new
            // manifest in place of the one read at the start.
            manifest = std::move(*built);
            return Outcome::repaired;
        }
        if (action == "startNewResearchStore") {
            // The damaged file stays beside the new store, for the writer or a recovery tool.
            if (auto started = research::start_new_research_store(folder); !started)
                return std::unexpected(started.error());
            return Outcome::repaired;
        }
        if (action == "normalizeManifestRoots") {
            if (!manifest) return Outcome::nothing;
            manifest->manuscriptRoot = "manuscript";
            manifest->codexRoot = "codex";
            manifest->assetsRoot = "assets";
            manifest->exportsRoot = "exports";
            manifest->internalRoot = ".folionest";
            touch();
            return Outcome::repaired;
        }
        if (action == "addIncludeInManuscript") {
            if (!issue.path) return Outcome::nothing;
            auto document = read_document(*issue.path);
            if (!document) return std::unexpected(document.error());
            const std::string kind = manuscript::manuscript_unit_kind(*issue.path, document->entries);
            // Asked again of the file as it is now, since an earlier repair in the same run may
            // have changed it since the report.
            if (!manuscript::missing_include_in_manuscript_flag(*issue.path, kind, document->entries))
                return Outcome::nothing;
            return put_field(*document, "include_in_manuscript", "true");
        }
        if (action == "restoreManifestDocumentId") {
            if (!issue.path || !issue.documentId) return Outcome::nothing;
            auto document = read_document(*issue.path);
            if (!document) return std::unexpected(document.error());
            // A document without any id compares unequal to the manifest's id, so it is given that
            // id too.
            if (project::front_matter_value(document->entries, "id") == issue.documentId) return Outcome::nothing;
            return put_field(*document, "id", *issue.documentId);
        }
        if (action == "removeUnsupportedManifestEntry") {
            if (!manifest || !issue.path) return Outcome::nothing;
            // Takes out every entry with this path, and only from the manifest: the file itself is
            // not touched.
            const auto removed = std::erase_if(manifest->documents, [&](const auto& entry) { return entry.path == *issue.path; });
            if (removed == 0) return Outcome::nothing;
            touch();
            return Outcome::repaired;
        }
        if (action == "recreateManuscriptSidecar") {
            if (!issue.path) return Outcome::nothing;
            auto checked = project::validate_relative_path(*issue.path, "Sidecar path");
            if (!checked) return std::unexpected(checked.error());
            const fs::path file = project::join_relative(folder, *issue.path);
            if (auto inside = project::check_target_inside(folder, file, "Sidecar path"); !inside)
                return std::unexpected(inside.error());
            std::error_code error;
            // Anything at the path, even a broken link, is left alone, so this repair writes only
            // where nothing was found.
            if (fs::symlink_status(file, error).type() != fs::file_type::not_found) return Outcome::skipped;
            fs::create_directories(file.parent_path(), error);
            if (error) return std::unexpected(core::io_error_text(error));
            std::string text;
            // What the sidecar belongs to is worked out from the sidecar's own path; when that
            // gives no answer, the front matter is made with an empty target.
            if (project::is_beat_sheet_path(*issue.path)) {
                text = manuscript::beat_sheet_front_matter(
                    manuscript::beat_sheet_target_path(*issue.path, {}).value_or(""));
            } else if (project::is_chapter_notes_path(*issue.path)) {
                text = notes::chapter_notes_front_matter(
                    manuscript::chapter_notes_target_path(*issue.path, {}).value_or(""));
            } else {
                return Outcome::skipped;
            }
            // Put in before the one write below, so the new sidecar starts with the id the issue
            // names.
            if (issue.documentId) text = project::set_front_matter_field(text, "id", *issue.documentId);
            if (auto written = core::replace_file_atomically(file, text); !written)
                return std::unexpected(written.error());
            return Outcome::repaired;
        }
        if (action == "locateMovedFile") {
            if (!manifest || !issue.documentId || !issue.details.is_object()) return Outcome::nothing;
            // The details are loose JSON, and reading a value that is not a string as one would
            // throw, so its type is tested first.
            auto found = issue.details.find("foundPath");
            if (found == issue.details.end() || !found->is_string()) return Outcome::nothing;
            for (auto& entry : manifest->documents) {
                if (entry.id != *issue.documentId) continue;
                entry.path = found->get<std::string>();
                entry.updatedAt = core::utc_timestamp_now();
                touch();
                return Outcome::repaired;
            }
            return Outcome::nothing;
        }
        if (action == "addFileToManifest") {
            if (!issue.path || !manifest || !issue.documentId) return Outcome::nothing;
            // Neither the path nor the id may be listed already, or the manifest would hold two
            // entries for one document. A manifest created earlier in the same run may have
            // brought the entry in.
            for (const auto& entry : manifest->documents)
                if (entry.path == *issue.path || entry.id == *issue.documentId) return Outcome::nothing;
            auto document = read_document(*issue.path);
            if (!document) return std::unexpected(document.error());
            project::FolionestDocumentManifestEntry entry;
            entry.id = *issue.documentId;
            entry.type = manuscript::front_matter_unit_type(*issue.path, document->entries);
            entry.path = *issue.path;
            if (auto title = project::front_matter_value(document->entries, "title")) entry.title = *title;
            else if (auto name = project::front_matter_value(document->entries, "name")) entry.title = *name;
            else entry.title = project::derive_document_title(*issue.path, document->text);
            if (entry.title.empty()) entry.title = "Untitled";
            auto status = project::front_matter_value(document->entries, "status");
            entry.status = manuscript::normalize_document_status(status ? std::optional<std::string_view>(*status)
                                                                        : std::nullopt);
            // Follows from the number of entries, not from their sort orders: an empty manifest
            // gives 1000, one with three documents 4000.
            entry.sortOrder = static_cast<std::int64_t>(manifest->documents.size()) * 1000 + 1000;
            entry.createdAt = entry.updatedAt = core::utc_timestamp_now();
            manifest->documents.push_back(std::move(entry));
            touch();
            return Outcome::repaired;
        }
        if (action == "addDocumentId") {
            if (!issue.path) return Outcome::nothing;
            auto document = read_document(*issue.path);
            if (!document) return std::unexpected(document.error());
            // An id that is already there is kept, so references to it stay good.
            if (project::front_matter_value(document->entries, "id")) return Outcome::nothing;
            const std::string id =
                core::new_prefixed_id(manuscript::detect_document_type(*issue.path, document->entries));
            auto put = put_field(*document, "id", id);
            // The manifest takes the new id only once the file holds it; otherwise the two would
            // disagree.
            if (!put || *put != Outcome::repaired) return put;
            // Without a manifest, or an entry for this path, the document alone gets the id, and
            // that still counts as repaired.
            if (manifest)
                for (auto& entry : manifest->documents)
                    if (entry.path == *issue.path) {
                        entry.id = id;
                        entry.updatedAt = core::utc_timestamp_now();
                        touch();
                        break;
                    }
            return Outcome::repaired;
        }
        return Outcome::skipped;  // resolveDuplicateDocumentId, locateAsset and unknown words
    }
};

}  // namespace

// The ids asked for are matched against a fresh check, so one that is no longer reported has no
// effect.
std::expected<ProjectRepairResult, std::string> repair_project_issues(RepairProjectIssuesRequest request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const std::string folder_text = core::path_text(*resolved);
    auto report = run_project_health_check(folder_text);
    if (!report) return std::unexpected(report.error());
    const std::set<std::string> chosen(request.issueIds.begin(), request.issueIds.end());
    const std::set<std::string> confirmed(request.confirmedIssueIds.begin(), request.confirmedIssueIds.end());

    Repairs repairs{*resolved, std::nullopt};
    // A missing manifest is no error, since a repair may create it. One that is there but cannot
    // be read ends the run before any repair is made.
    if (project::is_regular(*resolved / std::string(project::kManifestFile))) {
        auto manifest = project::read_project_manifest(*resolved);
        if (!manifest) return std::unexpected(manifest.error());
        repairs.manifest = std::move(*manifest);
    }
    ProjectRepairResult result;
    for (const auto& issue : report->issues) {
        // An empty choice means every issue. Issues left out by a choice appear in neither result
        // list.
        if (!chosen.empty() && !chosen.contains(issue.id)) continue;
        // "safe" needs no consent, "needs-confirmation" needs the issue's id among the confirmed
        // ones, and any other word is not run at all. Being chosen is not enough: a chosen but
        // unconfirmed issue is listed as skipped.
        const bool allowed = issue.repairSafety == "safe" ||
                             (issue.repairSafety == "needs-confirmation" && confirmed.contains(issue.id));
        if (!allowed || !issue.repairAction) {
            result.skipped.push_back(issue.id);
            continue;
        }
        auto outcome = repairs.run(issue);
        if (!outcome) return std::unexpected(outcome.error());
        if (*outcome == Outcome::repaired) result.repaired.push_back(issue.id);
        else if (*outcome == Outcome::skipped) result.skipped.push_back(issue.id);
    }
    // One write covers the changes of all handlers.
    if (repairs.manifest && repairs.manifest_dirty)
        if (auto written = project::write_project_manifest(*resolved, *repairs.manifest); !written)
            return std::unexpected(written.error());
    if (repairs.rebuild)
        if (auto rebuilt = rebuild_project_index(folder_text); !rebuilt) return std::unexpected(rebuilt.error());
    // Comes last, so the report given back describes the files, manifest and index as the repairs
    // left them.
    auto final_report = run_project_health_check(folder_text);
    if (!final_report) return std::unexpected(final_report.error());
    result.report = std::move(*final_report);
    return result;
}

// A folder that already has its manifest goes straight to validation, without a health check or a
// repair.
std::expected<project::LibraryProject, std::string> make_folder_a_book(std::string_view project_path) {
    auto resolved = project::resolve_project_path(project_path);
    if (!resolved) return std::unexpected(resolved.error());
    if (!project::is_regular(*resolved / "book.md")) return std::unexpected(std::string(project::kNoBookFileText));
    if (!project::is_regular(*resolved / std::string(project::kManifestFile))) {
        auto report = run_project_health_check(core::path_text(*resolved));
        if (!report) return std::unexpected(report.error());
        std::vector<std::string> ids;
        for (const auto& issue : report->issues)
            if (issue.repairAction == "createManifestFromCurrentFiles" && issue.repairSafety == "safe") ids.push_back(issue.id);
        // This return is needed: an empty list of ids would mean every issue to the repair below,
        // not none.
        if (ids.empty()) return std::unexpected(std::string(project::kNoManifestText));
        // No ids are confirmed, so only safe repairs can run. The repair makes its own check, so
        // this relies on an issue having the same id in both.
        auto repaired = repair_project_issues({core::path_text(*resolved), ids, {}});
        if (!repaired) return std::unexpected(repaired.error());
    }
    return project::validate_folionest_book_project(core::path_text(*resolved));
}

}  // namespace folionest::health
