/*
 * Carries the arguments of each command as a plain record, followed by a FOLIONEST_REQUEST line
 * that names the fields again as required, optional or defaulted. Layout settings stay raw Json at
 * this stage, and src/layout/settings.cpp checks them field by field on a save. The records
 * themselves test no values, so an empty path or an odd preset name can sit in them.
 */
#pragma once
// Request records of the book layout, preview and image layout commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::layout {

// `settings` is passed to the body as sent, null included.
struct CompileBookPreviewRequest {
    std::string projectPath;
    Json settings;
};
FOLIONEST_REQUEST(CompileBookPreviewRequest, REQUIRED(projectPath), REQUIRED(settings))

struct DeleteImageLayoutRequest {
    std::string projectPath;
    std::string documentPath;
    std::string imageSrc;
};
FOLIONEST_REQUEST(DeleteImageLayoutRequest, REQUIRED(projectPath), REQUIRED(documentPath), REQUIRED(imageSrc))

struct ExportBookPreviewPdfRequest {
    std::string projectPath;
    // Having no value is distinct from holding an empty text, so the command can tell the two
    // apart.
    std::optional<std::string> outputPath;
};
FOLIONEST_REQUEST(ExportBookPreviewPdfRequest, REQUIRED(projectPath), OPTIONAL(outputPath))

struct GenerateBookPreviewPdfRequest {
    std::string projectPath;
    Json settings;
    // Starts as false, so a record in which nothing sets it does not ask for an export.
    bool exportPdf = false;
};
FOLIONEST_REQUEST(GenerateBookPreviewPdfRequest, REQUIRED(projectPath), REQUIRED(settings),
                  DEFAULTED(exportPdf))

struct ListImageLayoutsRequest {
    std::string projectPath;
    std::string documentPath;
};
FOLIONEST_REQUEST(ListImageLayoutsRequest, REQUIRED(projectPath), REQUIRED(documentPath))

struct ReadPdfFileRequest {
    std::string path;
};
FOLIONEST_REQUEST(ReadPdfFileRequest, REQUIRED(path))

struct ReplaceImageLayoutSrcRequest {
    std::string projectPath;
    std::string documentPath;
    std::string oldImageSrc;
    std::string newImageSrc;
    std::string newImageAlt;
};
FOLIONEST_REQUEST(ReplaceImageLayoutSrcRequest, REQUIRED(projectPath), REQUIRED(documentPath),
                  REQUIRED(oldImageSrc), REQUIRED(newImageSrc), REQUIRED(newImageAlt))

struct SaveBookLayoutSettingsRequest {
    std::string projectPath;
    // May have any JSON shape. Saving normalizes it first, so null, a list or an object with
    // missing groups still ends as a full set of settings.
    Json settings;
};
FOLIONEST_REQUEST(SaveBookLayoutSettingsRequest, REQUIRED(projectPath), REQUIRED(settings))

struct UpsertImageLayoutRequest {
    std::string projectPath;
    std::string documentPath;
    std::string imageSrc;
    std::string imageAlt;
    std::string sizePreset;
    std::string alignment;
    std::optional<std::string> caption;
};
FOLIONEST_REQUEST(UpsertImageLayoutRequest, REQUIRED(projectPath), REQUIRED(documentPath), REQUIRED(imageSrc),
                  REQUIRED(imageAlt), REQUIRED(sizePreset), REQUIRED(alignment), OPTIONAL(caption))

}  // namespace folionest::layout
