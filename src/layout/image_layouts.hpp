#pragma once
// How each image of a document is set in print: size preset, width,
// alignment and caption, kept in the book's affordances store.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.hpp"
#include "layout/requests.hpp"

namespace folionest::layout {

struct ImageLayout {
    std::string id;
    std::string documentPath;
    std::string imageSrc;
    std::string imageAlt;
    std::string sizePreset;
    std::int64_t widthPercent = 100;
    std::string alignment;
    std::optional<std::string> caption;
    std::string createdAt;
    std::string updatedAt;
};
FOLIONEST_RESULT(ImageLayout, id, documentPath, imageSrc, imageAlt, sizePreset, widthPercent, alignment, caption,
                 createdAt, updatedAt)

std::expected<std::string, std::string> normalize_document_path(std::string_view path);
std::expected<std::string, std::string> normalize_image_source(std::string_view source);

// The layouts of one document, ordered by image source.
std::expected<std::vector<ImageLayout>, std::string> load_document_image_layouts(
    const std::filesystem::path& book_root, std::string_view document_path);
// The same on a connection that is already open (the preview reads every
// unit through one).
std::expected<std::vector<ImageLayout>, std::string> load_document_image_layouts(sqlite3* db,
                                                                                 std::string_view document_path);

std::expected<std::vector<ImageLayout>, std::string> list_image_layouts(ListImageLayoutsRequest request);
std::expected<ImageLayout, std::string> upsert_image_layout(UpsertImageLayoutRequest request);
std::expected<void, std::string> delete_image_layout(DeleteImageLayoutRequest request);
std::expected<std::optional<ImageLayout>, std::string> replace_image_layout_src(ReplaceImageLayoutSrcRequest request);

}  // namespace folionest::layout
