/*
 * Gathers the text that tells the model about a book. build_cover_concepts_prompt joins what its
 * caller passes in with two things read from the book folder: the manuscript evidence and up to 60
 * codex summaries. A source that yields nothing gets a placeholder sentence, so the block layout
 * stays the same, while a source that fails to read ends the build with its error.
 */
#include "covers/context.hpp"

#include <vector>

#include "ai/intelligence/evidence.hpp"
#include "codex/types.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::covers {

namespace {

// Keys are tried in this order and a blank value counts as missing: with a blank ai_context and a
// filled short_description, the short_description is used.
std::optional<std::string> codex_summary(const project::FrontMatterEntries& entries) {
    for (std::string_view key : {"ai_context", "short_description", "description"})
        if (auto value = project::front_matter_value(entries, key)) {
            std::string summary(core::trim(*value));
            if (!summary.empty()) return summary;
        }
    return std::nullopt;
}

std::expected<std::string, std::string> codex_summary_lines(const std::filesystem::path& book) {
    auto files = project::collect_markdown_files(book);
    if (!files) return std::unexpected(files.error());
    std::vector<std::string> lines;
    for (const auto& file : *files) {
        // The limit counts lines kept, not files visited, so files outside a codex folder or
        // without a summary use up none of the 60.
        if (lines.size() == kMaxCodexSummaryLines) break;
        const auto folder = project::codex_folder_of_path(file.relative_path);
        if (!folder) continue;
        const auto entries = project::parse_front_matter(file.text).entries;
        auto summary = codex_summary(entries);
        if (!summary) continue;
        std::string name = project::front_matter_value(entries, "name").value_or("");
        // An entry without a name takes the title derived from its path and text; if that is empty
        // too, one made from the path alone.
        if (name.empty()) name = project::derive_document_title(file.relative_path, file.text);
        if (name.empty()) name = project::title_from_name(file.relative_path);
        lines.push_back("- " + std::string(codex::codex_entry_type_for_folder(*folder)) + ": " + name + " (" +
                        file.relative_path + ") - " + *summary);
    }
    if (lines.empty()) return std::string("No Codex summaries found.");
    return core::join(lines, "\n");
}

}  // namespace

std::expected<std::string, std::string> build_cover_concepts_prompt(const std::filesystem::path& book,
                                                                    std::string_view bookText,
                                                                    std::string_view direction) {
    std::string author(core::trim(direction));
    if (author.empty()) author = "No extra direction provided.";

    auto evidence = ai::intelligence::collect_manuscript_evidence(book);
    if (!evidence) return std::unexpected(evidence.error());
    std::string pages = std::move(evidence->context);
    if (core::trim(pages).empty())
        pages = "No manuscript-page evidence found. Use the supporting book overview and Codex context instead.";

    auto codex = codex_summary_lines(book);
    if (!codex) return std::unexpected(codex.error());

    // The constant is a string_view, which std::string's operator+ does not accept in C++23, so it
    // is copied once into a string for the joins below.
    const std::string separator(kContextBlockSeparator);
    return "Author front-cover direction:\n" + author + separator + "Primary manuscript-page evidence:\n" + pages +
           separator + "Supporting Codex summaries:\n" + *codex + separator +
           "Supporting book overview:\n```markdown\n" + core::truncate_text(bookText, kBookOverviewChars) +
           "\n```";
}

std::string text_or_not_provided(const std::optional<std::string>& text) {
    const std::string_view value = text ? core::trim(*text) : std::string_view();
    return value.empty() ? std::string("Not provided") : std::string(value);
}

std::expected<std::string, std::string> relative_path_or_default(std::string_view text, std::string_view fallback) {
    std::string_view path = core::trim(text);
    // The fallback passes through the same validation as a given path, so an unsuitable default is
    // refused as well.
    if (path.empty()) path = fallback;
    return project::validate_relative_path(path, "Path");
}

}  // namespace folionest::covers
