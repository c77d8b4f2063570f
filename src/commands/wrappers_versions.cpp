/*
 * Binds the commands for snapshots, version control and book archives. All of them decode a
 * request record; exporting or importing an archive and generating a snapshot message also receive
 * the application handle. Previewing an import has its own record and no handle, so it is a
 * separate call from the import itself.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_import.hpp"
#include "versions/project_snapshot.hpp"
#include "versions/requests.hpp"
#include "versions/snapshot_message.hpp"
#include "versions/snapshots.hpp"

namespace folionest::commands {

namespace {

namespace v = folionest::versions;

// Enabling, querying and removing version control share BookVersionControlRequest, so a change to
// that record reaches all three commands. The shared type also means the compiler would not notice
// if their bodies were swapped between rows, provided the signatures fit the wrapper.
const std::array kVersionsBindings = {
    CommandBinding{"create_book_snapshot", request_wrapper<v::CreateBookSnapshotRequest, v::create_book_snapshot>},
    CommandBinding{"create_project_snapshot",
                   request_wrapper<v::CreateProjectSnapshotRequest, v::create_project_snapshot>},
    CommandBinding{"enable_book_version_control",
                   request_wrapper<v::BookVersionControlRequest, v::enable_book_version_control>},
    CommandBinding{"export_book_archive",
                   app_request_wrapper<v::ExportBookArchiveRequest, v::export_book_archive>},
    CommandBinding{"generate_book_snapshot_message",
                   app_request_wrapper<v::GenerateBookSnapshotMessageRequest, v::generate_book_snapshot_message>},
    CommandBinding{"get_book_version_control_status",
                   request_wrapper<v::BookVersionControlRequest, v::get_book_version_control_status>},
    CommandBinding{"import_book_archive",
                   app_request_wrapper<v::ImportBookArchiveRequest, v::import_book_archive>},
    CommandBinding{"preview_book_archive_import",
                   request_wrapper<v::PreviewBookArchiveImportRequest, v::preview_book_archive_import>},
    CommandBinding{"remove_book_version_control",
                   request_wrapper<v::BookVersionControlRequest, v::remove_book_version_control>},
    CommandBinding{"restore_book_snapshot", request_wrapper<v::RestoreBookSnapshotRequest, v::restore_book_snapshot>},
};

}  // namespace

std::span<const CommandBinding> versions_bindings() {
    return kVersionsBindings;
}

}  // namespace folionest::commands
