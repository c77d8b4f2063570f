/*
 * Binds the commands for book layout settings, previews, PDF files and image layouts. Nearly all
 * decode a record under "request"; reading the settings takes only a project path. None receives
 * the application handle, so these bodies must do their work from their arguments alone.
 */
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "layout/image_layouts.hpp"
#include "layout/preview.hpp"
#include "layout/requests.hpp"
#include "layout/settings.hpp"

namespace folionest::commands {

namespace {

namespace ly = folionest::layout;

// Getting and saving the settings take different shapes: get_book_layout_settings reads
// "projectPath" at the top level of the arguments, while save_book_layout_settings expects its
// whole record under "request".
constexpr CommandBinding kLayoutBindings[] = {
    {"get_book_layout_settings", &string_keys_wrapper<&ly::get_book_layout_settings, "projectPath">},
    {"save_book_layout_settings", &request_wrapper<ly::SaveBookLayoutSettingsRequest, &ly::save_book_layout_settings>},
    {"compile_book_preview", &request_wrapper<ly::CompileBookPreviewRequest, &ly::compile_book_preview>},
    {"generate_book_preview_pdf", &request_wrapper<ly::GenerateBookPreviewPdfRequest, &ly::generate_book_preview_pdf>},
    {"export_book_preview_pdf", &request_wrapper<ly::ExportBookPreviewPdfRequest, &ly::export_book_preview_pdf>},
    {"read_pdf_file", &request_wrapper<ly::ReadPdfFileRequest, &ly::read_pdf_file>},
    {"list_image_layouts", &request_wrapper<ly::ListImageLayoutsRequest, &ly::list_image_layouts>},
    {"upsert_image_layout", &request_wrapper<ly::UpsertImageLayoutRequest, &ly::upsert_image_layout>},
    {"delete_image_layout", &request_wrapper<ly::DeleteImageLayoutRequest, &ly::delete_image_layout>},
    {"replace_image_layout_src", &request_wrapper<ly::ReplaceImageLayoutSrcRequest, &ly::replace_image_layout_src>},
};

}  // namespace

std::span<const CommandBinding> layout_bindings() {
    return kLayoutBindings;
}

}  // namespace folionest::commands
