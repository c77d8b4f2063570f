/*
 * Drafts an act summary with an AI model. generate_act_summary_for_manuscript_unit resolves the
 * project, reads the act's chapters, sends the fixed instructions and a message holding the
 * chapter text, then tidies the reply into Markdown under one known heading. Each step needs the
 * result of the one before, and the first failure ends the run with its error string. The only
 * state kept here between calls is the constant list of instruction lines.
 */
#include "ai/intelligence/act_summary.hpp"

#include "ai/chat/review.hpp"
#include "core/application.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::ai::intelligence {

// The list is built once and joined afresh on each call. Each entry becomes one line of the prompt
// and an empty entry a blank line; neighbouring literals without a comma between them are one
// entry, so a lost comma silently merges two lines. The heading asked for here has to match the
// one normalize_act_summary_markdown looks for, or replies would get a second heading.
std::string act_summary_instructions() {
    static const std::vector<std::string> lines = {
        "You are Folionest's act-summary assistant for a working novelist.",
        "",
        "The user is currently editing an act file, such as `act-a552eb2e.md`, and has clicked a sparkle button to "
        "generate or refresh the act summary.",
        "",
        "Your task is to create a practical act-level planning summary based only on the provided child chapters.",
        "",
        "This is not marketing copy, a reader-facing synopsis, a critique, or a prose rewrite. It is a working "
        "document for the author to understand what this act does in the larger manuscript.",
        "",
        "Use only information supported by the provided child chapters.",
        "Do not invent missing chapters, future events, motivations, lore, explanations, or themes not present in "
        "the text.",
        "Do not critique the prose.",
        "Do not rewrite scenes.",
        "Do not summarize every scene with equal weight.",
        "Focus on act-level movement: what changes, why it matters, what escalates, and where the act leaves the "
        "story.",
        "",
        "Write in clear, practical Markdown.",
        "Use concise paragraphs.",
        "Avoid overly literary language.",
        "Avoid generic writing-theory jargon unless it directly helps the author.",
        "Prefer useful specificity over broad abstractions.",
        "",
        "Return Markdown only.",
        "Start with exactly this heading:",
        "",
        "## Act Summary",
        "",
        "Then include the following sections:",
        "",
        "### Act Purpose",
        "",
        "Write one short paragraph explaining what this act does in the larger story. Focus on the act's job: "
        "setup, disruption, escalation, transformation, revelation, separation, commitment, or whatever function is "
        "actually supported by the chapters.",
        "",
        "### Opening State",
        "",
        "Describe where the story stands at the beginning of the act. Include the protagonist's situation, "
        "important relationships, central tensions, and relevant world context only when it affects plot, "
        "character, or stakes.",
        "",
        "### Major Turns",
        "",
        "Summarize the important events that change the situation. Do not list every scene. Focus on the turns "
        "that matter at the act level. Present them in story order.",
        "",
        "### Character and Relationship Movement",
        "",
        "Explain how the protagonist changes across the act, even if the change is subtle. Include important "
        "relationship shifts, especially relationships that create pressure, loyalty, conflict, temptation, "
        "separation, or emotional stakes.",
        "",
        "### Escalation and Mysteries",
        "",
        "Identify the conflicts, mysteries, dangers, pressures, or unanswered questions that grow during the act. "
        "Include only threads supported by the provided chapters.",
        "",
        "### Closing State",
        "",
        "Explain where the act leaves the story emotionally and structurally. Make clear what has changed from the "
        "opening state and what the reader is now waiting to see.",
        "",
        "### Open Threads",
        "",
        "Provide a concise bullet list of important unresolved threads that future chapters or acts may need to "
        "carry forward.",
    };
    return core::join(lines, "\n");
}

// The placeholders in braces near the end go out literally: they tell the model how to read the
// chapter blocks, and nothing is substituted for them. The real text is the chapterContext entry
// between the BEGIN and END markers.
std::string act_summary_user_message(const ActSummaryInput& input) {
    const std::vector<std::string> lines = {
        "Input context:",
        "",
        "Act title: " + input.actTitle,
        "Act path: " + input.actPath,
        "Included child chapters: " + std::to_string(input.chapters.size()),
        "",
        "---BEGIN CHILD CHAPTERS---",
        input.chapterContext,
        "---END CHILD CHAPTERS---",
        "",
        "Chapter context format:",
        "",
        "Each included child chapter is inserted into `{chapter_context}` as:",
        "",
        "## Chapter {number}: {chapter_title}",
        "path: {chapter_relative_path}",
        "",
        "{chapter_body}",
        "",
        "Chapter blocks are separated by:",
        "",
        "---",
    };
    return core::join(lines, "\n");
}

// A reply fenced as "md" around "## Act Summary" and some text comes back without the two fences,
// while a bare "Text" becomes the heading, a blank line and "Text". An empty answer yields just
// the heading and the line breaks after it.
std::string normalize_act_summary_markdown(std::string_view answer) {
    std::string_view text = core::trim(answer);
    if (text.starts_with("```")) {
        std::string_view rest = text.substr(3);
        if (rest.starts_with("markdown")) rest.remove_prefix(8);
        else if (rest.starts_with("md")) rest.remove_prefix(2);
        while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
        // The opening fence is given up only when a closing one ends the text. A reply cut off
        // before its closing fence keeps the opening one and, since it then doesn't start with the
        // heading, gets the heading put above it.
        if (rest.size() >= 3 && rest.ends_with("```")) text = rest.substr(0, rest.size() - 3);
    }
    text = core::trim(text);
    // Letter case is ignored, so a reply starting "## act summary" is returned with its own
    // spelling. The heading is 14 characters long, so both numbers must change together with the
    // literal.
    if (text.size() >= 14 && core::equals_ascii_ci(text.substr(0, 14), "## Act Summary")) return std::string(text);
    return "## Act Summary\n\n" + std::string(text);
}

std::expected<ActSummaryResult, std::string> generate_act_summary_for_manuscript_unit(
    const core::ApplicationHandle& app, GenerateActSummaryRequest request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    auto input = read_act_summary_input(*project, request.relativePath);
    if (!input) return std::unexpected(input.error());

    providers::GenerateAIResponseRequest ai;
    ai.projectPath = project->string();
    ai.provider = request.provider;
    ai.mode = "summarize";
    ai.model = request.model;
    ai.ollamaBaseUrl = request.ollamaBaseUrl;
    ai.messages = {{"system", act_summary_instructions()}, {"user", act_summary_user_message(*input)}};
    ai.maxOutputTokens = 1800;
    ai.reasoningEffort = request.reasoningEffort;
    ai.verbosity = request.verbosity;
    ai.sourceDocumentId = input->actPath;
    ai.aiGatewayUrl = request.aiGatewayUrl;
    ai.aiAccessToken = request.aiAccessToken;
    auto reply = chat::run_ai_response_request(app, std::move(ai));
    if (!reply) return std::unexpected(reply.error());

    ActSummaryResult result;
    // Provider and model come from the reply rather than the request, so the result names what the
    // reply reports.
    result.provider = reply->provider;
    result.model = reply->model;
    result.content = normalize_act_summary_markdown(reply->content);
    result.provenanceId = reply->provenanceId;
    result.chapterCount = input->chapters.size();
    // Paths keep the order of input->chapters, and their number equals chapterCount.
    for (const auto& c : input->chapters) result.chapterPaths.push_back(c.relativePath);
    return result;
}

}  // namespace folionest::ai::intelligence
