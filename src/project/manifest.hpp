#pragma once
// The project manifest folionest.project.json: its records, the strict
// reader, the pretty and compact writers, and the operations on the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

struct FolionestDocumentManifestEntry {
    std::string id;
    std::string type;
    std::string path;
    std::string title;
    std::string status;
    std::int64_t sortOrder = 0;
    std::string createdAt;
    std::string updatedAt;
    bool operator==(const FolionestDocumentManifestEntry&) const = default;
};

struct FolionestAssetManifestEntry {
    std::string id;
    std::string path;
    std::string type;
    std::string createdAt;
    std::string updatedAt;
    bool operator==(const FolionestAssetManifestEntry&) const = default;
};

struct FolionestProjectSettings {
    std::string defaultDocumentType;
    bool enableSnapshots = true;
    bool enableGitIntegration = false;
    bool operator==(const FolionestProjectSettings&) const = default;
};

struct FolionestProjectManifest {
    std::uint64_t schemaVersion = 1;
    std::string app;
    std::string projectId;
    std::string title;
    std::string createdAt;
    std::string updatedAt;
    std::string manuscriptRoot;
    std::string codexRoot;
    std::string assetsRoot;
    std::string exportsRoot;
    std::string internalRoot;
    std::vector<FolionestDocumentManifestEntry> documents;
    std::vector<FolionestAssetManifestEntry> assets;
    FolionestProjectSettings settings;
    bool operator==(const FolionestProjectManifest&) const = default;
};

FOLIONEST_RESULT(FolionestDocumentManifestEntry, id, type, path, title, status, sortOrder, createdAt,
                 updatedAt)
FOLIONEST_RESULT(FolionestAssetManifestEntry, id, path, type, createdAt, updatedAt)
FOLIONEST_RESULT(FolionestProjectSettings, defaultDocumentType, enableSnapshots, enableGitIntegration)
FOLIONEST_RESULT(FolionestProjectManifest, schemaVersion, app, projectId, title, createdAt, updatedAt,
                 manuscriptRoot, codexRoot, assetsRoot, exportsRoot, internalRoot, documents, assets,
                 settings)

// Strict JSON: duplicate members refused, unknown members skipped, object or
// array form, integers exact, nesting at most 128 levels.
std::expected<FolionestProjectManifest, std::string> parse_project_manifest(std::string_view text);
// The reader's syntax message (with " at line L column C") for text that is
// not JSON; nothing when it is.
std::optional<std::string> json_syntax_error(std::string_view text);
// Fails with the reader's message when the manifest exists but cannot be
// read, so a command can refuse before its first write.
std::expected<void, std::string> check_project_manifest_readable(const fs::path& project);
// Two-space pretty layout ending in one line feed.
std::string format_project_manifest(const FolionestProjectManifest& manifest);
std::string format_project_manifest_compact(const FolionestProjectManifest& manifest);

std::expected<void, std::string> validate_project_manifest(const FolionestProjectManifest& manifest);
std::expected<FolionestProjectManifest, std::string> read_project_manifest(const fs::path& project);
std::expected<void, std::string> write_project_manifest(const fs::path& project,
                                                        const FolionestProjectManifest& manifest);
std::expected<FolionestProjectManifest, std::string> build_project_manifest(const fs::path& project);
std::expected<void, std::string> record_manifest_document(const fs::path& project,
                                                          std::string_view relative);
std::expected<void, std::string> update_manifest_document_paths(
    const fs::path& project, const std::vector<std::pair<std::string, std::string>>& moves);

}  // namespace folionest::project
