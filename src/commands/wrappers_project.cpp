/*
 * Binds the commands for the life of a project: creating, opening, listing, renaming, moving,
 * trashing and restoring it, along with its assets and its wastebasket. The wrapper form chosen
 * for each row decides which arguments are read: a request record, a required "projectPath", an
 * optional "parentPath", or nothing. No row passes the application handle on. Opening a project is
 * bound here but runs a function from the health namespace.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "health/health_check.hpp"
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

// The two listings with an optional "parentPath" accept a call where it is absent or null and pass
// the body an empty optional; a value that cannot be read is still answered as an error. The rows
// without arguments ignore whatever the call carries, so empty_wastebasket runs on any call and
// cannot be narrowed by sending a path. Bodies are named without an ampersand here, which is
// equivalent, since a function name converts to a pointer when used as a template argument.
const std::array kProjectBindings = {
    CommandBinding{"create_book_project", request_wrapper<p::CreateBookRequest, p::create_book_project>},
    CommandBinding{"create_series_project", request_wrapper<p::CreateSeriesRequest, p::create_series_project>},
    CommandBinding{"default_sample_project_path", no_args_wrapper<p::default_sample_project_path>},
    CommandBinding{"delete_project_asset", request_wrapper<p::DeleteProjectAssetRequest, p::delete_project_asset>},
    CommandBinding{"empty_wastebasket", no_args_wrapper<p::empty_wastebasket>},
    CommandBinding{"export_project_asset_to_desktop",
                   request_wrapper<p::ExportProjectAssetToDesktopRequest, p::export_project_asset_to_desktop>},
    CommandBinding{"export_project_file_to_downloads",
                   request_wrapper<p::ExportProjectFileToDownloadsRequest, p::export_project_file_to_downloads>},
    CommandBinding{"list_library_projects", optional_string_wrapper<p::list_library_projects, "parentPath">},
    CommandBinding{"list_shelf_projects", optional_string_wrapper<p::list_shelf_projects, "parentPath">},
    CommandBinding{"list_manuscript_wastebasket",
                   string_keys_wrapper<p::list_manuscript_wastebasket, "projectPath">},
    CommandBinding{"list_trashed_projects", no_args_wrapper<p::list_trashed_projects>},
    CommandBinding{"open_folionest_project",
                   string_keys_wrapper<folionest::health::open_folionest_project, "projectPath">},
    CommandBinding{"move_book_project", request_wrapper<p::MoveBookRequest, p::move_book_project>},
    CommandBinding{"move_to_project_trash", request_wrapper<p::MoveToProjectTrashRequest, p::move_to_project_trash>},
    CommandBinding{"rename_library_project",
                   request_wrapper<p::RenameLibraryProjectRequest, p::rename_library_project>},
    CommandBinding{"restore_manuscript_entry",
                   request_wrapper<p::RestoreManuscriptEntryRequest, p::restore_manuscript_entry>},
    CommandBinding{"restore_project_trash", request_wrapper<p::RestoreProjectTrashRequest, p::restore_project_trash>},
    CommandBinding{"set_shelf_project", request_wrapper<p::SetShelfProjectRequest, p::set_shelf_project>},
    CommandBinding{"trash_library_project", request_wrapper<p::TrashProjectRequest, p::trash_library_project>},
    CommandBinding{"trash_manuscript_entry",
                   request_wrapper<p::TrashManuscriptEntryRequest, p::trash_manuscript_entry>},
    CommandBinding{"validate_folionest_book_project", string_keys_wrapper<p::validate_folionest_book_project, "projectPath">},
};

}  // namespace

std::span<const CommandBinding> project_bindings() {
    // The array lives at namespace scope, so the span may be kept for as long as the program runs.
    return kProjectBindings;
}

}  // namespace folionest::commands
