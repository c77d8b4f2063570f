/*
 * Plain records that carry the arguments of the history, snapshot and archive commands from
 * decoding to the code that runs them. Each struct is followed by a macro line that lists its
 * fields and marks them as required, optional or secret. A field held in std::optional is listed
 * with an optional form, so the struct and its macro line have to be changed together.
 */
#pragma once
// Request records of the book history, snapshot and archive commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::versions {

struct BookVersionControlRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(BookVersionControlRequest, REQUIRED(projectPath))

struct CreateBookSnapshotRequest {
    std::string projectPath;
    std::string message;
};
FOLIONEST_REQUEST(CreateBookSnapshotRequest, REQUIRED(projectPath), REQUIRED(message))

struct CreateProjectSnapshotRequest {
    std::string projectPath;
    // Paths relative to the project. An empty list is accepted: the snapshot then holds just the
    // project manifest, if there is one.
    std::vector<std::string> files;
    std::string reason;
};
FOLIONEST_REQUEST(CreateProjectSnapshotRequest, REQUIRED(projectPath), REQUIRED(files), REQUIRED(reason))

struct ExportBookArchiveEncryptionRequest {
    std::string passphrase;
};
FOLIONEST_REQUEST(ExportBookArchiveEncryptionRequest, SECRET(passphrase))

struct ExportBookArchiveRequest {
    std::string projectPath;
    std::string destinationPath;
    std::optional<std::string> operationId;
    // Absent when no encryption settings came with the request; when present, the nested record
    // carries a passphrase that is itself not optional.
    std::optional<ExportBookArchiveEncryptionRequest> encryption;
};
FOLIONEST_REQUEST(ExportBookArchiveRequest, REQUIRED(projectPath), REQUIRED(destinationPath),
                  OPTIONAL(operationId), OPTIONAL(encryption))

struct GenerateBookSnapshotMessageRequest {
    std::string projectPath;
    // Normalised before use; "ollama" selects the Ollama client and any other result the Responses
    // client.
    std::string provider;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
    // Absent or blank text is sent to the model as "none".
    std::optional<std::string> reasoningEffort;
    // Absent or blank text is sent to the model as "low".
    std::optional<std::string> verbosity;
    // Passed on unchanged, and written to the provenance record as null when absent.
    std::optional<std::string> executionTier;
    std::optional<std::string> aiGatewayUrl;
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateBookSnapshotMessageRequest, REQUIRED(projectPath), REQUIRED(provider),
                  REQUIRED(model), OPTIONAL(ollamaBaseUrl), OPTIONAL(reasoningEffort), OPTIONAL(verbosity),
                  OPTIONAL(executionTier), OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

struct ImportBookArchiveRequest {
    std::string archivePath;
    std::optional<std::string> destinationParentPath;
    std::optional<std::string> passphrase;
    std::optional<std::string> operationId;
    std::optional<std::string> importMode;
};
FOLIONEST_REQUEST(ImportBookArchiveRequest, REQUIRED(archivePath), OPTIONAL(destinationParentPath),
                  SECRET_OPTIONAL(passphrase), OPTIONAL(operationId), OPTIONAL(importMode))

struct PreviewBookArchiveImportRequest {
    std::string archivePath;
    std::optional<std::string> destinationParentPath;
    std::optional<std::string> passphrase;
};
FOLIONEST_REQUEST(PreviewBookArchiveImportRequest, REQUIRED(archivePath), OPTIONAL(destinationParentPath),
                  SECRET_OPTIONAL(passphrase))

struct RestoreBookSnapshotRequest {
    std::string projectPath;
    std::string snapshotId;
};
FOLIONEST_REQUEST(RestoreBookSnapshotRequest, REQUIRED(projectPath), REQUIRED(snapshotId))

}  // namespace folionest::versions
