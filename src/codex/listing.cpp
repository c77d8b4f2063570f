/*
 * Builds the codex browser's list by walking the project's Markdown files and reading each
 * candidate's front matter. Files are filtered by folder before parsing and by the global flag
 * before the item is filled, while the text query comes last because it searches the filled
 * fields. What remains is sorted by lower-cased name.
 */
#include "codex/listing.hpp"

#include <algorithm>

#include "codex/types.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::codex {

namespace {

std::string joined(const std::vector<std::string>& parts) { return core::join(parts, " "); }

}  // namespace

std::expected<std::vector<CodexListItem>, std::string> list_codex_entries(ListCodexEntriesRequest request) {
    auto root = project::resolve_project_path(request.projectPath);
    if (!root) return std::unexpected(root.error());
    std::optional<std::string> query;
    // An empty query counts as none, so it filters nothing out.
    if (request.query && !request.query->empty()) query = core::ascii_lower(*request.query);
    std::optional<std::string_view> wanted;
    if (request.entryType) wanted = codex_folder_for_type(*request.entryType);

    auto files = project::collect_markdown_files(*root);
    if (!files) return std::unexpected(files.error());

    // Keeps the sort key beside its item, so each name is lower-cased once and not at every
    // comparison.
    struct Keyed {
        std::string key;
        CodexListItem item;
    };
    std::vector<Keyed> items;
    for (const project::MarkdownFile& file : *files) {
        const auto folder = project::codex_folder_of_path(file.relative_path);
        if (!folder) continue;
        if (wanted && *folder != *wanted) continue;
        const project::FrontMatter fm = project::parse_front_matter(file.text);
        const bool global = project::front_matter_flag(fm.entries, "global");
        // Three cases: unset keeps all entries, true only the global ones, false only the others.
        if (request.global && *request.global != global) continue;

        CodexListItem item;
        item.path = file.relative_path;
        item.entryType = std::string(codex_entry_type_for_folder(*folder));
        if (auto name = project::front_matter_value(fm.entries, "name")) item.name = *name;
        else item.name = project::derive_document_title(file.relative_path, file.text);
        // Last resort, so that an entry is not listed under an empty name when the file has a
        // usable one.
        if (item.name.empty()) item.name = project::title_from_name(file.relative_path);
        item.aliases = project::front_matter_list(fm.entries, "aliases");
        item.categories = project::front_matter_list(fm.entries, "categories");
        item.tags = project::front_matter_list(fm.entries, "tags");
        if (auto d = project::front_matter_value(fm.entries, "short_description")) item.shortDescription = *d;
        else if (auto d2 = project::front_matter_value(fm.entries, "description")) item.shortDescription = *d2;
        item.global = global;

        if (query) {
            // The fields form one text, so a query can run across them: "mara venn" finds the name
            // "Mara" followed by the alias "Venn". Both sides are folded for ASCII letters only.
            const std::string haystack = core::ascii_lower(item.name + " " + joined(item.aliases) + " " +
                                                              item.shortDescription + " " + joined(item.categories) +
                                                              " " + joined(item.tags));
            if (haystack.find(*query) == std::string::npos) continue;
        }
        // Made before the item is moved away. Sorting uses Unicode lower case, unlike the query,
        // so accented capitals sort with their small letters.
        std::string key = core::unicode_lower(item.name);
        items.push_back({std::move(key), std::move(item)});
    }
    // Bytewise comparison of UTF-8 is code-point order.
    std::ranges::stable_sort(items, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<CodexListItem> out;
    out.reserve(items.size());
    // Drops the keys; the stable sort has left entries with equal names in walk order.
    for (Keyed& k : items) out.push_back(std::move(k.item));
    return out;
}

}  // namespace folionest::codex
