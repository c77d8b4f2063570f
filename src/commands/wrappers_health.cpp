/*
 * Binds the commands that inspect, repair, index and migrate project folders, together with the
 * document search. Commands that need nothing but a folder read "projectPath" straight from the
 * arguments; the others decode a record under "request".
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "health/health_check.hpp"
#include "health/index_store.hpp"
#include "health/migration.hpp"
#include "health/repairs.hpp"
#include "health/requests.hpp"
#include "search/document_search.hpp"

namespace folionest::commands {

namespace {

namespace h = folionest::health;
namespace s = folionest::search;

// The two forms expect different argument shapes: inspect_project reads {"projectPath": "..."},
// while repair_project_issues reads {"request": {...}}. Moving a command from one form to the
// other therefore changes what its callers must send, even if the body does the same work.
const std::array kHealthBindings = {
    CommandBinding{"inspect_project", string_keys_wrapper<h::inspect_project_index, "projectPath">},
    CommandBinding{"make_folder_a_book", string_keys_wrapper<h::make_folder_a_book, "projectPath">},
    CommandBinding{"migrate_existing_folder",
                   request_wrapper<h::MigrateExistingFolderRequest, h::migrate_existing_folder>},
    CommandBinding{"rebuild_project_index", string_keys_wrapper<h::rebuild_project_index, "projectPath">},
    CommandBinding{"repair_project_issues", request_wrapper<h::RepairProjectIssuesRequest, h::repair_project_issues>},
    CommandBinding{"run_project_health_check", string_keys_wrapper<h::run_project_health_check, "projectPath">},
    CommandBinding{"scan_folder_for_migration",
                   request_wrapper<h::ScanFolderForMigrationRequest, h::scan_folder_for_migration>},
    CommandBinding{"search_project_documents",
                   request_wrapper<s::SearchProjectDocumentsRequest, s::search_project_documents>},
};

}  // namespace

std::span<const CommandBinding> health_bindings() {
    return kHealthBindings;
}

}  // namespace folionest::commands
