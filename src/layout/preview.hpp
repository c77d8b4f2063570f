#pragma once
// The book preview commands: the Typst source, the preview and exported
// PDFs, and PDFs handed to the page as Base64.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "layout/requests.hpp"

namespace folionest::layout {

struct BookPreviewSourceResult {
    std::string typstPath;
    std::uint64_t manuscriptCount = 0;
    std::string title;
};
FOLIONEST_RESULT(BookPreviewSourceResult, typstPath, manuscriptCount, title)

struct BookPreviewResult {
    std::string typstPath;
    std::string pdfPath;
    std::string stdout_;
    std::string stderr_;
    std::optional<std::int32_t> exitCode;
    std::uint64_t manuscriptCount = 0;
    std::string title;
    std::string message;
    // Typst's warnings worth showing beside the preview (`preview_warnings`).
    std::vector<std::string> warnings;
};
inline void to_json(OrderedJson& out, const BookPreviewResult& value) {
    out = OrderedJson::object();
    out["typstPath"] = value.typstPath;
    out["pdfPath"] = value.pdfPath;
    out["stdout"] = value.stdout_;
    out["stderr"] = value.stderr_;
    core::encode_field(out, "exitCode", value.exitCode);
    out["manuscriptCount"] = value.manuscriptCount;
    out["title"] = value.title;
    out["message"] = value.message;
    out["warnings"] = value.warnings;
}

struct BookPreviewExportResult {
    std::string pdfPath;
};
FOLIONEST_RESULT(BookPreviewExportResult, pdfPath)

// The messages of Typst's warnings, each once, without those for a missing
// font whose face printed through a stand-in of the same setting's list, or
// for the faces of other scripts that end every list (`language` is the
// book's language tag).
std::vector<std::string> preview_warnings(std::string_view standard_error, const Json& settings,
                                          std::string_view language = {});

// `.folionest/build/book-preview` of the book.
std::filesystem::path book_preview_folder(const std::filesystem::path& book);

std::expected<std::pair<std::string, std::string>, std::string> read_book_title_and_author(
    const std::filesystem::path& book);

std::expected<BookPreviewSourceResult, std::string> compile_book_preview(CompileBookPreviewRequest request);
std::expected<BookPreviewResult, std::string> generate_book_preview_pdf(GenerateBookPreviewPdfRequest request);
std::expected<BookPreviewExportResult, std::string> export_book_preview_pdf(ExportBookPreviewPdfRequest request);
std::expected<std::string, std::string> read_pdf_file(ReadPdfFileRequest request);

}  // namespace folionest::layout
