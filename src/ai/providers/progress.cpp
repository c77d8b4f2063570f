/*
 * Builds the short status lines shown while an AI request runs and sends them to the interface as
 * events. emit_advisor_progress delivers a message that is already worded; the two format
 * functions produce such wording from a phase and a tier or tool name. They share no state, and an
 * unknown name or phase yields a general text, not an error.
 */
#include "ai/providers/progress.hpp"

#include "core/application.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {

// The tier is matched after trimming and with case: " flex " gives "Flex", while an unlisted tier
// is shown trimmed but otherwise as it came.
std::string tier_name(const std::optional<std::string>& tier) {
    if (!tier) return "Managed AI";
    std::string trimmed(core::trim(*tier));
    if (trimmed.empty()) return "Managed AI";
    if (trimmed == "flex") return "Flex";
    if (trimmed == "fast") return "Fast";
    return trimmed;
}

// The labels are fragments that must read well after "Reading", "Read" and "Could not read". A
// tool missing here shows as "local context".
std::string tool_label(const std::string& name) {
    if (name == "search_codex") return "Codex search results";
    if (name == "list_codex_entries") return "Codex entries";
    if (name == "get_character_context") return "character canon";
    if (name == "get_location_context") return "location canon";
    if (name == "get_organization_context") return "organization canon";
    if (name == "get_item_context") return "item canon";
    if (name == "get_concept_context") return "concept canon";
    if (name == "get_event_context") return "event canon";
    if (name == "get_style_context") return "style guide";
    if (name == "get_manuscript_context") return "manuscript";
    if (name == "propose_character_update" || name == "propose_codex_update" || name == "propose_codex_create")
        return "canon proposal";
    return "local context";
}

}  // namespace

// Does nothing without a non-blank client operation id or an emit callback, so callers need not
// check first. The payload carries the tier as requested, not its display name.
void emit_advisor_progress(const core::ApplicationHandle& app, const GenerateAIResponseRequest& request,
                           const std::string& stage, std::string message, std::optional<ToolCallTrace> toolCall) {
    if (!request.clientOperationId) return;
    std::string operationId(core::trim(*request.clientOperationId));
    if (operationId.empty() || !app.emit) return;
    AdvisorProgressPayload payload{std::move(operationId), stage, std::move(message), request.executionTier,
                                   std::move(toolCall)};
    // Covers the encoding as well as the delivery, so neither can break off the AI request being
    // reported.
    try {
        app.emit(kAdvisorProgressEvent, core::encode(payload));
    } catch (...) {
        // An event that cannot be delivered is dropped.
    }
}

// With tier "fast", "started" gives "Reading with Fast..." and "accepted" gives "Fast request went
// through."; an unknown phase gives just "Fast".
std::string format_advisor_progress_message(const std::optional<std::string>& executionTier,
                                            const std::string& phase) {
    const std::string tier = tier_name(executionTier);
    if (phase == "started") return "Reading with " + tier + "...";
    if (phase == "accepted") return tier + " request went through.";
    if (phase == "continued") return tier + " accepted the request. Reading returned context...";
    if (phase == "finalizing") return tier + " is drafting the answer...";
    return tier;
}

// For get_item_context, "finished" with detail " 3 entries " gives "Read item canon: 3 entries",
// and a blank detail gives "Read item canon." Any phase other than "failed" and "finished" counts
// as still reading.
std::string format_tool_activity_label(const std::string& toolName, const std::string& phase,
                                       const std::optional<std::string>& detail) {
    const std::string label = tool_label(toolName);
    if (phase == "failed") return "Could not read " + label + ": " + detail.value_or("");
    if (phase == "finished") {
        if (detail && !core::trim(*detail).empty()) return "Read " + label + ": " + std::string(core::trim(*detail));
        return "Read " + label + ".";
    }
    return "Reading " + label + "...";
}

}  // namespace folionest::providers
