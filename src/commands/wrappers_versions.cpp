#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "versions/project_snapshot.hpp"
#include "versions/requests.hpp"
#include "versions/snapshots.hpp"

namespace folionest::commands {

namespace {

namespace v = folionest::versions;

const std::array kBindings = {
    CommandBinding{"create_book_snapshot", request_wrapper<v::CreateBookSnapshotRequest, v::create_book_snapshot>},
    CommandBinding{"create_project_snapshot",
                   request_wrapper<v::CreateProjectSnapshotRequest, v::create_project_snapshot>},
    CommandBinding{"enable_book_version_control",
                   request_wrapper<v::BookVersionControlRequest, v::enable_book_version_control>},
    CommandBinding{"get_book_version_control_status",
                   request_wrapper<v::BookVersionControlRequest, v::get_book_version_control_status>},
    CommandBinding{"remove_book_version_control",
                   request_wrapper<v::BookVersionControlRequest, v::remove_book_version_control>},
    CommandBinding{"restore_book_snapshot", request_wrapper<v::RestoreBookSnapshotRequest, v::restore_book_snapshot>},
};

}  // namespace

std::span<const CommandBinding> versions_bindings() {
    return kBindings;
}

}  // namespace folionest::commands
