/*
 * Binds the commands for the editor preferences and the persona configuration. The preferences
 * commands work through the application handle, the persona ones through a request record.
 */
#include <array>

#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "preferences/editor_preferences.hpp"
#include "preferences/persona_file.hpp"

namespace folionest::commands {

using namespace folionest::preferences;

std::span<const CommandBinding> preferences_bindings() {
    // save_editor_preferences reads its record under "preferences", not under the default
    // "request" key.
    static constexpr std::array bindings = {
        CommandBinding{"get_editor_preferences", app_wrapper<&get_editor_preferences>},
        CommandBinding{"save_editor_preferences",
                       app_record_wrapper<EditorPreferences, &save_editor_preferences, "preferences">},
        CommandBinding{"load_persona_config", request_wrapper<PersonaConfigRequest, &load_persona_config>},
        CommandBinding{"save_persona_config", request_wrapper<SavePersonaConfigRequest, &save_persona_config>},
    };
    return bindings;
}

}  // namespace folionest::commands
