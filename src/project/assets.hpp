#pragma once
// Single project files named by a document: deleting an asset, and copies to
// the Desktop and Downloads folders.
#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "project/requests.hpp"

namespace folionest::project {

struct DesktopExportResult {
    std::string desktopPath;
};
FOLIONEST_RESULT(DesktopExportResult, desktopPath)

struct DownloadsExportResult {
    std::string downloadsPath;
};
FOLIONEST_RESULT(DownloadsExportResult, downloadsPath)

// A clean file name for a copied picture: 'My Cover (Final).PNG' gives
// 'my-cover-final.png'. Never empty.
std::string asset_file_name(std::string_view file_name);

std::expected<void, std::string> delete_project_asset(DeleteProjectAssetRequest request);
std::expected<DesktopExportResult, std::string> export_project_asset_to_desktop(
    ExportProjectAssetToDesktopRequest request);
std::expected<DownloadsExportResult, std::string> export_project_file_to_downloads(
    ExportProjectFileToDownloadsRequest request);

}  // namespace folionest::project
