/*
 * Drafts a short description of one item by showing an OpenAI model excerpts of the manuscript and
 * tidying what comes back. The input builder turns the included units into fenced blocks, the
 * question builder sets them under the item's name, path and rules, and the command sends the
 * result, cleans the reply and records its origin. An unresolved book, a blank name or a
 * manuscript without prose ends the command before any request is made. The description is
 * returned to the caller, not written into the item.
 */
#include "ai/intelligence/description.hpp"

#include <vector>

#include "ai/chat/character_context.hpp"
#include "ai/intelligence/evidence.hpp"
#include "ai/providers/loop.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::ai::intelligence {

namespace {

constexpr std::string_view kMode = "codex-item-description";
// A short description: an answer longer than this is no description.
constexpr std::size_t kMaxDescriptionAnswerChars = 20'000;
constexpr std::string_view kUnsavedItem = "unsaved item";
constexpr std::string_view kFence = "```";

bool is_description_quote(char32_t cp) { return cp == U'"' || cp == U'\u201C' || cp == U'\u201D'; }

// Peels quotes from each end separately, so unbalanced or repeated ones go too, while quotes
// inside the text stay. The result is a view into the caller's text and must not outlive it.
std::string_view strip_quotes(std::string_view text) {
    while (!text.empty()) {
        std::size_t pos = 0;
        if (!is_description_quote(core::decode_utf8(text, pos))) break;
        text.remove_prefix(pos);
    }
    while (!text.empty()) {
        // Step back to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        // Continuation bytes have the form 10xxxxxx, so the step back stops at a lead byte: the
        // three bytes E2 80 9D of a closing curly quote move start back by two more bytes. The
        // quote is removed only if decoding from there ends exactly at the end of the text.
        std::size_t pos = start;
        if (!is_description_quote(core::decode_utf8(text, pos)) || pos != text.size()) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

// Splits on Unicode white space and returns views into the text, so the text must stay alive while
// the words are used. Runs of spaces give no empty words, because a word is pushed only when one
// has been started.
std::vector<std::string_view> white_space_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0;
    std::size_t wordStart = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = core::decode_utf8(text, pos);
        if (core::is_white_space(cp)) {
            if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart, at - wordStart));
            wordStart = std::string_view::npos;
        } else if (wordStart == std::string_view::npos) {
            wordStart = at;
        }
    }
    // A word that runs to the end of the text meets no white space to close it, so it is added
    // here.
    if (wordStart != std::string_view::npos) words.push_back(text.substr(wordStart));
    return words;
}

}  // namespace

std::expected<ItemDescriptionContext, std::string> build_codex_item_description_input(
    const std::filesystem::path& book) {
    auto units = collect_included_units(book);
    if (!units) return std::unexpected(units.error());
    std::vector<std::string> blocks;
    std::size_t total = 0;
    for (const auto& unit : *units) {
        const std::string excerpt = chat::cut_at_sentence(unit_excerpt_source(unit), kDescriptionUnitBudget);
        // A unit with no prose left after its title heading is skipped, so it takes up no budget
        // and sends no empty fence.
        if (core::trim(excerpt).empty()) continue;
        blocks.push_back(unit_block(unit, excerpt));
        total += core::utf8_length(excerpt);
        // The total counts excerpt characters, not the path, title and fence around them. With
        // excerpts of 5000 each, nine units make 45000 and the loop goes on; the tenth makes
        // 50000, stays in, and ends it.
        if (total > kDescriptionTotalBudget) break;
    }
    std::string joined = core::join(blocks, "\n\n");
    if (core::trim(joined).empty()) return ItemDescriptionContext{"empty", ""};
    return ItemDescriptionContext{"manuscript prose", std::move(joined)};
}

std::string clean_item_description(std::string_view output) {
    std::string_view text = core::trim(output);
    // The longer openers come first: taking the bare fence off "```text" would leave "text" behind
    // as the first word of the description.
    for (std::string_view opener : {"```text", "```markdown", "```"})
        while (text.starts_with(opener)) text.remove_prefix(opener.size());
    while (text.ends_with(kFence)) text.remove_suffix(kFence.size());
    // Trimming again matters because the line break next to a removed fence would hide the quotes
    // from the stripping. For example, a fenced "A brass / lamp." in quotes over two lines ends up
    // as A brass lamp. on one line.
    text = strip_quotes(core::trim(text));

    std::vector<std::string> lines;
    for (std::string_view line : core::split_on(text, '\n')) {
        line = core::trim(line);
        // A line starting with # is dropped whole, not just its marks, so a reply made up of
        // headings comes out empty and the command reports it as unusable.
        if (line.empty() || line.front() == '#') continue;
        lines.emplace_back(line);
    }
    const std::string joined = core::join(lines, " ");
    // The words are views into the joined string, which therefore has to live until the final
    // join. An answer of 130 words keeps its first 100, even if that ends in mid-sentence.
    auto words = white_space_words(joined);
    if (words.size() > kDescriptionWordLimit) words.resize(kDescriptionWordLimit);
    return core::join(std::vector<std::string>(words.begin(), words.end()), " ");
}

std::string item_description_question(std::string_view contextSource, std::string_view itemName,
                                      std::string_view itemPath, std::string_view context) {
    // Each element becomes one line and the empty strings become blank lines. The context source
    // is set into the first sentence, giving "Using the supplied manuscript prose, answer this
    // question:".
    const std::vector<std::string> lines = {
        "Using the supplied " + std::string(contextSource) + ", answer this question:",
        "",
        "What is " + std::string(itemName) +
            ", and how would you describe it in 100 words or less for a Codex item description?",
        "",
        "Rules:",
        "- Return only the description text.",
        "- 100 words or less.",
        "- No heading, bullets, Markdown, citations, or quotation marks.",
        "- Prefer concrete story facts over generic wording.",
        "- If the context does not establish a detail, do not invent it.",
        "",
        "Item path: " + std::string(itemPath),
        "",
        "Context:",
        std::string(context),
    };
    return core::join(lines, "\n");
}

std::expected<CodexItemDescriptionResult, std::string> generate_codex_item_description(
    const core::ApplicationHandle& app, GenerateCodexItemDescriptionRequest request) {
    auto book = project::resolve_book_root(request.projectPath);
    if (!book) return std::unexpected(book.error());
    // The name is checked before the manuscript is gathered, so a blank one costs no walk through
    // the book's files.
    const std::string itemName(core::trim(request.itemName));
    if (itemName.empty()) return std::unexpected(std::string("Name the item before asking AI for a description."));
    auto context = build_codex_item_description_input(*book);
    if (!context) return std::unexpected(context.error());
    if (core::trim(context->text).empty())
        return std::unexpected(std::string("Add manuscript chapters before deriving an item description."));
    // A path of nothing but white space counts as no path, and the prompt then says "unsaved item"
    // in its place.
    const bool hasItemPath = request.itemPath && !core::trim(*request.itemPath).empty();
    const std::string itemPath = hasItemPath ? std::string(core::trim(*request.itemPath)) : std::string(kUnsavedItem);
    const std::string model = request.model ? providers::resolve_openai_model(*request.model) : "gpt-5.5";

    providers::GenerateAIResponseRequest ai;
    ai.projectPath = book->string();
    ai.provider = "openai";
    ai.mode = kMode;
    ai.model = model;
    ai.messages = {
        {"system",
         "You are Folionest's canon assistant. Derive concise item descriptions only from supplied manuscript prose. "
         "Do not invent unsupported properties. If evidence is thin, write a cautious description that says what is "
         "known or implied. Return plain text only."},
        {"user", item_description_question(context->source, itemName, itemPath, context->text)},
    };
    ai.responseFormat = "text";
    ai.maxOutputTokens = 260;
    ai.reasoningEffort = request.reasoningEffort.value_or("medium");
    ai.verbosity = request.verbosity.value_or("low");
    ai.temperature = 0.2F;
    ai.sourceDocumentId = request.itemPath;
    ai.codexEntryIds = std::vector<std::string>{itemPath};
    ai.aiGatewayUrl = request.aiGatewayUrl;
    ai.aiAccessToken = request.aiAccessToken;

    auto reply = providers::request_responses_with_tools(app, ai, model);
    if (!reply) return std::unexpected(reply.error().message);
    // The length is checked on the raw reply, since cleaning cuts any answer to 100 words and
    // would make an overlong one look like a normal description.
    if (auto tooLong = providers::refuse_long_answer("The item description", reply->text, kMaxDescriptionAnswerChars))
        return std::unexpected(std::move(*tooLong));
    std::string description = clean_item_description(reply->text);
    if (description.empty())
        return std::unexpected(std::string("The AI did not return a usable item description."));

    // An item without a path is recorded with a null source document, while its entry list holds
    // the "unsaved item" label. The record starts as not accepted, because the writer has not yet
    // seen the text.
    Json provenance = {{"provider", "openai"},
                       {"model", model},
                       {"mode", kMode},
                       {"sourceDocumentId", hasItemPath ? Json(*request.itemPath) : Json(nullptr)},
                       {"codexEntryIds", Json::array({itemPath})},
                       {"contextSource", context->source},
                       {"promptTemplateVersion", providers::kPromptTemplateVersion},
                       {"operationId", reply->operationId},
                       {"usageEventIds", reply->usageEventIds},
                       {"acceptedByUser", false}};
    auto provenanceId = providers::append_provenance_record(*book, std::move(provenance));
    // A description the writer can use is not lost to a provenance write.
    return CodexItemDescriptionResult{std::move(description), context->source,
                                      provenanceId ? std::optional<std::string>(*provenanceId) : std::nullopt};
}

}  // namespace folionest::ai::intelligence
