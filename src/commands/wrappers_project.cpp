#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "project/assets.hpp"
#include "project/book_creation.hpp"
#include "project/library.hpp"
#include "project/manuscript_wastebasket.hpp"
#include "project/project_open.hpp"
#include "project/project_trash.hpp"
#include "project/requests.hpp"
#include "project/series.hpp"
#include "project/wastebasket.hpp"

namespace folionest::commands {

namespace {

namespace p = folionest::project;

template <class Request, auto Body>
CommandOutcome request_wrapper(const CommandCall& call) {
    return with_request<Request>(call, [](Request r) { return Body(std::move(r)); });
}

template <auto Body>
CommandOutcome no_argument_wrapper(const CommandCall&) {
    return outcome_of(Body());
}

template <auto Body>
CommandOutcome parent_path_wrapper(const CommandCall& call) {
    auto parent = read_optional_string_arg(call.name, "parentPath", call.args);
    if (!parent) return std::unexpected(std::move(parent.error()));
    return outcome_of(Body(std::move(*parent)));
}

template <auto Body>
CommandOutcome project_path_wrapper(const CommandCall& call) {
    auto path = read_string_arg(call.name, "projectPath", call.args);
    if (!path) return std::unexpected(std::move(path.error()));
    return outcome_of(Body(*path));
}

const std::array kBindings = {
    CommandBinding{"create_book_project", request_wrapper<p::CreateBookRequest, p::create_book_project>},
    CommandBinding{"create_series_project", request_wrapper<p::CreateSeriesRequest, p::create_series_project>},
    CommandBinding{"default_sample_project_path", no_argument_wrapper<p::default_sample_project_path>},
    CommandBinding{"delete_project_asset", request_wrapper<p::DeleteProjectAssetRequest, p::delete_project_asset>},
    CommandBinding{"empty_wastebasket", no_argument_wrapper<p::empty_wastebasket>},
    CommandBinding{"export_project_asset_to_desktop",
                   request_wrapper<p::ExportProjectAssetToDesktopRequest, p::export_project_asset_to_desktop>},
    CommandBinding{"export_project_file_to_downloads",
                   request_wrapper<p::ExportProjectFileToDownloadsRequest, p::export_project_file_to_downloads>},
    CommandBinding{"list_library_projects", parent_path_wrapper<p::list_library_projects>},
    CommandBinding{"list_shelf_projects", parent_path_wrapper<p::list_shelf_projects>},
    CommandBinding{"list_trashed_projects", no_argument_wrapper<p::list_trashed_projects>},
    CommandBinding{"move_book_project", request_wrapper<p::MoveBookRequest, p::move_book_project>},
    CommandBinding{"move_to_project_trash", request_wrapper<p::MoveToProjectTrashRequest, p::move_to_project_trash>},
    CommandBinding{"rename_library_project",
                   request_wrapper<p::RenameLibraryProjectRequest, p::rename_library_project>},
    CommandBinding{"restore_project_trash", request_wrapper<p::RestoreProjectTrashRequest, p::restore_project_trash>},
    CommandBinding{"set_shelf_project", request_wrapper<p::SetShelfProjectRequest, p::set_shelf_project>},
    CommandBinding{"trash_library_project", request_wrapper<p::TrashProjectRequest, p::trash_library_project>},
    CommandBinding{"trash_manuscript_entry",
                   request_wrapper<p::TrashManuscriptEntryRequest, p::trash_manuscript_entry>},
    CommandBinding{"validate_folionest_book_project", project_path_wrapper<p::validate_folionest_book_project>},
};

}  // namespace

std::span<const CommandBinding> project_bindings() {
    return kBindings;
}

}  // namespace folionest::commands
