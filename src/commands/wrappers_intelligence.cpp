/*
 * Binds the commands that draw characters, items, locations and act summaries out of a manuscript.
 * Loading stored candidates and fetching the context take a plain "projectPath", while generating
 * takes a request record and the application handle. Building the act summary input is a separate
 * command that needs the record but no handle. Results and errors all return through the shared
 * wrappers, so the functions bound here deal only in their own types.
 */
#include <array>

#include "ai/intelligence/act_input.hpp"
#include "ai/intelligence/act_summary.hpp"
#include "ai/intelligence/candidates.hpp"
#include "ai/intelligence/description.hpp"
#include "ai/intelligence/discovery.hpp"
#include "ai/intelligence/evidence.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"

namespace folionest::commands {

namespace intel = ai::intelligence;

std::span<const CommandBinding> intelligence_bindings() {
    // The character, item and location generators all decode
    // GenerateManuscriptCharacterCandidatesRequest, despite its name. A field added to or made
    // required in that record changes the arguments of all three commands. The matching load
    // commands are not affected, since they read only the "projectPath" string.
    static constexpr std::array bindings = {
        CommandBinding{"get_manuscript_intelligence_context",
                       string_keys_wrapper<&intel::get_manuscript_intelligence_context, "projectPath">},
        CommandBinding{"load_manuscript_character_candidates",
                       string_keys_wrapper<&intel::load_manuscript_character_candidates, "projectPath">},
        CommandBinding{"load_manuscript_item_candidates",
                       string_keys_wrapper<&intel::load_manuscript_item_candidates, "projectPath">},
        CommandBinding{"load_manuscript_location_candidates",
                       string_keys_wrapper<&intel::load_manuscript_location_candidates, "projectPath">},
        CommandBinding{"generate_manuscript_character_candidates",
                       app_request_wrapper<intel::GenerateManuscriptCharacterCandidatesRequest,
                                           &intel::generate_manuscript_character_candidates>},
        CommandBinding{"generate_manuscript_item_candidates",
                       app_request_wrapper<intel::GenerateManuscriptCharacterCandidatesRequest,
                                           &intel::generate_manuscript_item_candidates>},
        CommandBinding{"generate_manuscript_location_candidates",
                       app_request_wrapper<intel::GenerateManuscriptCharacterCandidatesRequest,
                                           &intel::generate_manuscript_location_candidates>},
        CommandBinding{"build_act_summary_input_for_manuscript_unit",
                       request_wrapper<intel::BuildActSummaryInputRequest,
                                       &intel::build_act_summary_input_for_manuscript_unit>},
        CommandBinding{"generate_act_summary_for_manuscript_unit",
                       app_request_wrapper<intel::GenerateActSummaryRequest,
                                           &intel::generate_act_summary_for_manuscript_unit>},
        CommandBinding{"generate_codex_item_description",
                       app_request_wrapper<intel::GenerateCodexItemDescriptionRequest,
                                           &intel::generate_codex_item_description>},
    };
    // The array has static storage, so the span stays valid after the return.
    return bindings;
}

}  // namespace folionest::commands
