#include "layout/preview.hpp"

#include <sodium.h>

#include <algorithm>
#include <set>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "layout/book_source.hpp"
#include "layout/collection.hpp"
#include "layout/image_layouts.hpp"
#include "layout/settings.hpp"
#include "layout/typst_runner.hpp"
#include "notes/affordances_store.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

struct PreparedSource {
    fs::path book;
    Json settings;
    std::size_t units = 0;
    std::string title;
    fs::path typst_path;
};

std::expected<void, std::string> make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

// Steps shared by compile and generate: normalise, collect, read the title,
// make the build folder. `before_write` runs between the folder and the
// source (generate makes `exports` there).
template <class BeforeWrite>
std::expected<PreparedSource, std::string> write_book_source(std::string_view project_path, Json settings,
                                                             std::string_view empty_message,
                                                             BeforeWrite&& before_write) {
    auto book = project::resolve_project_path(project_path);
    if (!book) return std::unexpected(book.error());
    PreparedSource prepared;
    prepared.book = *book;
    prepared.settings = normalize_book_layout_settings(std::move(settings));
    auto units = collect_book_preview_units(prepared.book);
    if (!units) return std::unexpected(units.error());
    if (units->empty()) return std::unexpected(std::string(empty_message));
    auto title = read_book_title_and_author(prepared.book);
    if (!title) return std::unexpected(title.error());
    prepared.title = title->first;
    prepared.units = units->size();

    const fs::path folder = book_preview_folder(prepared.book);
    if (auto made = make_folders(folder); !made) return std::unexpected(made.error());
    if (auto ready = before_write(prepared); !ready) return std::unexpected(ready.error());

    // One store connection for the whole book; when it cannot be opened every
    // unit shows why.
    std::optional<std::expected<notes::StoreConnection, std::string>> store;
    const ImageLayoutLookup lookup =
        [&](std::string_view document) -> std::expected<std::vector<ImageLayout>, std::string> {
        if (auto checked = normalize_document_path(document); !checked) return std::unexpected(checked.error());
        if (!store) store = notes::open_affordances_store(prepared.book);
        if (!*store) return std::unexpected((*store).error());
        return load_document_image_layouts((*store)->get(), document);
    };
    const std::string source =
        generate_book_typst_source(prepared.book, prepared.settings, *units, title->first, title->second, lookup);
    store.reset();

    prepared.typst_path = folder / "book.typ";
    if (auto written = core::replace_file_atomically(prepared.typst_path, source); !written) {
        return std::unexpected(written.error());
    }
    SaveBookLayoutSettingsRequest save{core::path_text(prepared.book), prepared.settings};
    if (auto saved = save_book_layout_settings(std::move(save)); !saved) return std::unexpected(saved.error());
    return prepared;
}

std::string trimmed_output(const std::string& bytes) {
    return std::string(core::trim(core::utf8_lossy(bytes)));
}

}  // namespace

std::vector<std::string> preview_warnings(std::string_view standard_error, const Json& settings) {
    constexpr std::string_view kWarning = "warning: ";
    constexpr std::string_view kUnknownFont = "unknown font family: ";
    std::vector<std::string> messages;
    std::set<std::string> unknown;
    for (std::string_view line : core::split_lines(standard_error)) {
        if (!line.starts_with(kWarning)) continue;
        std::string message(core::trim(line.substr(kWarning.size())));
        if (std::ranges::find(messages, message) != messages.end()) continue;
        if (message.starts_with(kUnknownFont)) unknown.insert(message.substr(kUnknownFont.size()));
        messages.push_back(std::move(message));
    }
    // Typst names every missing family of a list, also when a later one
    // printed; what the writer needs is the face they chose and got none of.
    std::set<std::string> quiet;
    for (const char* key : {"bodyFontFamily", "headingFontFamily"}) {
        const Json* group = settings.is_object() && settings.contains("typography") ? &settings["typography"] : nullptr;
        const std::string setting =
            group && group->is_object() && group->contains(key) && (*group)[key].is_string() ? (*group)[key].get<std::string>() : "";
        std::vector<std::string> names;
        for (const std::string& family : typst_font_families(setting)) names.push_back(core::ascii_lower(family));
        const bool printed = std::ranges::any_of(names, [&](const std::string& n) { return !unknown.contains(n); });
        for (std::size_t i = printed ? 0 : 1; i < names.size(); ++i) quiet.insert(names[i]);
    }
    std::erase_if(messages, [&](const std::string& m) {
        return m.starts_with(kUnknownFont) && quiet.contains(m.substr(kUnknownFont.size()));
    });
    return messages;
}

fs::path book_preview_folder(const fs::path& book) {
    return book / project::kMetadataFolder / "build" / "book-preview";
}

std::expected<std::pair<std::string, std::string>, std::string> read_book_title_and_author(const fs::path& book) {
    const fs::path file = book / project::kBookFile;
    if (!project::is_regular(file)) return std::pair{project::title_from_name(core::path_text(book)), std::string()};
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    std::string title = project::derive_document_title("book.md", *text);
    if (title.empty()) title = "Untitled Book";
    // The Summary form and the new-book wizard write `author_name`; an
    // `author` of the writer's own still wins.
    std::string author;
    std::string author_name;
    for (const auto& [key, value] : project::parse_front_matter(*text).entries) {
        if (value.empty()) continue;
        if (key == "author" && author.empty()) author = value;
        if (key == "author_name" && author_name.empty()) author_name = value;
    }
    if (author.empty()) author = std::move(author_name);
    return std::pair{std::move(title), std::move(author)};
}

std::expected<BookPreviewSourceResult, std::string> compile_book_preview(CompileBookPreviewRequest request) {
    auto prepared = write_book_source(
        request.projectPath, std::move(request.settings),
        "No manuscript content found. Add chapters or scenes before previewing the book.",
        [](const PreparedSource&) -> std::expected<void, std::string> { return {}; });
    if (!prepared) return std::unexpected(prepared.error());
    return BookPreviewSourceResult{core::path_text(prepared->typst_path), prepared->units, prepared->title};
}

std::expected<BookPreviewResult, std::string> generate_book_preview_pdf(GenerateBookPreviewPdfRequest request) {
    fs::path pdf;
    const bool export_pdf = request.exportPdf;
    auto prepared = write_book_source(
        request.projectPath, std::move(request.settings),
        "No manuscript content found. Add chapters or scenes before generating a book preview.",
        [&](const PreparedSource& p) -> std::expected<void, std::string> {
            if (export_pdf) {
                const fs::path exports = p.book / "exports";
                if (auto made = make_folders(exports); !made) return made;
                pdf = project::unique_asset_path(exports, "book-preview.pdf");
            } else {
                pdf = book_preview_folder(p.book) / "book-preview.pdf";
            }
            return {};
        });
    if (!prepared) return std::unexpected(prepared.error());
    auto run = run_typst_compile(prepared->typst_path, pdf, book_preview_folder(prepared->book), prepared->book);
    if (!run) return std::unexpected(run.error());
    const std::string out = trimmed_output(run->standardOutput);
    const std::string err = trimmed_output(run->standardError);
    if (run->exitCode != 0) return std::unexpected(typst_failure_message(prepared->typst_path, pdf, run->exitCode, out, err));
    const std::string pdf_text = core::path_text(pdf);
    return BookPreviewResult{core::path_text(prepared->typst_path),
                             pdf_text,
                             out,
                             err,
                             0,
                             prepared->units,
                             prepared->title,
                             "Book preview generated successfully. PDF written to " + pdf_text + ".",
                             preview_warnings(err, prepared->settings)};
}

std::expected<BookPreviewExportResult, std::string> export_book_preview_pdf(ExportBookPreviewPdfRequest request) {
    auto book = project::resolve_project_path(request.projectPath);
    if (!book) return std::unexpected(book.error());
    const fs::path folder = book_preview_folder(*book);
    const fs::path typst_path = folder / "book.typ";
    if (!project::is_regular(typst_path)) {
        return std::unexpected(
            std::string("Book preview has not been generated yet. Generate the preview PDF before exporting."));
    }
    fs::path output;
    if (request.outputPath && !core::trim(*request.outputPath).empty()) {
        // A relative path names a place in the book folder, for the folder
        // made here and for Typst alike.
        output = fs::path(*request.outputPath);
        if (output.is_relative()) output = *book / output;
    } else {
        output = *book / "exports" / "interior.pdf";
    }
    const auto not_written = [&output](std::string error) {
        return std::unexpected(core::disk_error_text(std::move(error), "the PDF was not written", output.parent_path()));
    };
    if (output.has_parent_path()) {
        if (auto made = make_folders(output.parent_path()); !made) return not_written(made.error());
    }
    auto run = run_typst_compile(typst_path, output, folder, *book);
    if (!run) return not_written(run.error());
    if (run->exitCode == 0) return BookPreviewExportResult{core::path_text(output)};
    const std::string out = trimmed_output(run->standardOutput);
    std::string message = "PDF export failed. " + trimmed_output(run->standardError);
    if (!out.empty()) message += "\n" + out;
    return not_written(std::move(message));
}

std::expected<std::string, std::string> read_pdf_file(ReadPdfFileRequest request) {
    const fs::path path(request.path);
    if (!path.is_absolute()) return std::unexpected(std::string("PDF path must be absolute."));
    const std::string ext = path.extension().string();
    if (ext.size() != 4 || !core::equals_ascii_ci(std::string_view(ext).substr(1), "pdf")) {
        return std::unexpected("Not a PDF file: " + request.path);
    }
    if (!project::is_regular(path)) return std::unexpected("PDF file not found: " + request.path);
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->empty()) return std::string();
    const std::size_t size = sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL);
    std::string encoded(size, '\0');
    sodium_bin2base64(encoded.data(), size, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(size - 1);  // the terminating NUL
    return encoded;
}

}  // namespace folionest::layout
