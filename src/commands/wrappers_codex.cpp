/*
 * Binds the codex commands for creating and listing entries and importing assets, all in the
 * request-record form, so a call whose "request" cannot be decoded is answered with an error
 * before any codex function runs.
 */
#include "codex/assets.hpp"
#include "codex/create.hpp"
#include "codex/listing.hpp"
#include "codex/requests.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"

namespace folionest::commands {

namespace {

namespace cx = folionest::codex;

constexpr CommandBinding kCodexBindings[] = {
    {"create_codex_entry", &request_wrapper<cx::CreateCodexEntryRequest, &cx::create_codex_entry>},
    {"list_codex_entries", &request_wrapper<cx::ListCodexEntriesRequest, &cx::list_codex_entries>},
    {"import_codex_asset", &request_wrapper<cx::ImportCodexAssetRequest, &cx::import_codex_asset>},
    {"import_character_asset", &request_wrapper<cx::ImportCharacterAssetRequest, &cx::import_character_asset>},
};

}  // namespace

std::span<const CommandBinding> codex_bindings() {
    // The span takes its length from the array type, so a new row needs no count changed.
    return kCodexBindings;
}

}  // namespace folionest::commands
