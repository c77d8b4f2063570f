#pragma once
// The second executor: codex listing, search and the seven context tools, the
// three proposal tools, and the research desk's four tools handed on to it.
#include <filesystem>
#include <optional>

#include "ai/tools/dispatch.hpp"

namespace folionest::ai::tools {

// Nothing: a name this executor does not serve, passed on.
std::optional<ToolAnswer> run_codex_tool(const std::filesystem::path& bookRoot, const AdvisorToolCall& call);

}  // namespace folionest::ai::tools
