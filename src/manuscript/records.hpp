/*
 * Carries what the manuscript commands answer with, as plain value structs that own their strings
 * and lists, and turns them into JSON. TreeEntry has a hand-written encoder that leaves some keys
 * out, while the other structs hand their field names to FOLIONEST_RESULT right after the
 * definition. A tree entry, a document or a normalization can sit inside a larger answer as a
 * nested record. A new TreeEntry field stays out of the JSON until to_json names it too.
 */
#pragma once
// Result records of the manuscript commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace folionest::manuscript {

// One row of the sidebar tree.
struct TreeEntry {
    std::string title;
    std::string relativePath;
    std::string kind;
    std::uint64_t depth = 0;
    bool isDocument = false;
    // Unset differs from zero here: a wordCount of 0 is a count, an empty optional means that none
    // was given.
    std::optional<std::int64_t> orderIndex;
    std::optional<std::uint64_t> wordCount;
    std::optional<std::string> shortDescription;
    std::optional<std::string> image;
    std::optional<std::string> linkedChapter;
    std::optional<std::string> boardMemberId;
    std::optional<std::string> boardMemberName;
};

// The last five keys are left out when they hold nothing.
inline void to_json(OrderedJson& out, const TreeEntry& e) {
    // Replaces whatever `out` held, so no key of an earlier value survives the encoding.
    out = OrderedJson::object();
    out["title"] = e.title;
    out["relativePath"] = e.relativePath;
    out["kind"] = e.kind;
    out["depth"] = e.depth;
    out["isDocument"] = e.isDocument;
    // These two go through encode_field, so how an empty value is written is settled in core and
    // not by the checks below.
    core::encode_field(out, "orderIndex", e.orderIndex);
    core::encode_field(out, "wordCount", e.wordCount);
    // The test is on the optional, not on the text: a set but empty string still writes its key,
    // as "shortDescription": "".
    if (e.shortDescription) out["shortDescription"] = *e.shortDescription;
    if (e.image) out["image"] = *e.image;
    if (e.linkedChapter) out["linkedChapter"] = *e.linkedChapter;
    if (e.boardMemberId) out["boardMemberId"] = *e.boardMemberId;
    if (e.boardMemberName) out["boardMemberName"] = *e.boardMemberName;
}

struct TreeEntryResult {
    TreeEntry entry;
};
FOLIONEST_RESULT(TreeEntryResult, entry)

struct MarkdownDocument {
    std::string projectPath;
    std::string relativePath;
    std::optional<std::string> title;
    std::string markdown;
};
FOLIONEST_RESULT(MarkdownDocument, projectPath, relativePath, title, markdown)

struct DocumentResult {
    MarkdownDocument document;
};
FOLIONEST_RESULT(DocumentResult, document)

struct ManuscriptPathMapping {
    std::string oldPath;
    std::string newPath;
    // Equal only when both paths match in the same roles: a.md to b.md is not equal to b.md to
    // a.md. The comparison is exact, including letter case.
    bool operator==(const ManuscriptPathMapping&) const = default;
};
FOLIONEST_RESULT(ManuscriptPathMapping, oldPath, newPath)

struct ManuscriptSequenceNormalization {
    std::vector<ManuscriptPathMapping> pathMappings;
    std::vector<std::string> manuscriptOrderPaths;
};
FOLIONEST_RESULT(ManuscriptSequenceNormalization, pathMappings, manuscriptOrderPaths)

struct ManuscriptMoveResult {
    TreeEntry entry;
    std::string oldPath;
    std::string newPath;
    // Brings its own list of path pairs, apart from the single oldPath and newPath above.
    ManuscriptSequenceNormalization normalization;
};
FOLIONEST_RESULT(ManuscriptMoveResult, entry, oldPath, newPath, normalization)

struct DocumentPosition {
    std::string documentPath;
    std::string mode;
    // The four offsets and scrollTop have the same types as in SaveDocumentPositionRequest; change
    // both together, or values may be narrowed between saving and answering.
    std::int64_t cursorOffset = 0;
    std::int64_t selectionAnchorOffset = 0;
    std::int64_t selectionHeadOffset = 0;
    std::int64_t viewportAnchorOffset = 0;
    double scrollTop = 0;
    std::string updatedAt;
};
FOLIONEST_RESULT(DocumentPosition, documentPath, mode, cursorOffset, selectionAnchorOffset, selectionHeadOffset,
                 viewportAnchorOffset, scrollTop, updatedAt)

struct ResolvedAsset {
    std::string assetRef;
    // An unset optional keeps "nothing known" apart from an empty string; only assetRef and the
    // reference list are plain values.
    std::optional<std::string> resolvedPath;
    std::optional<std::string> prompt;
    std::optional<std::string> imageLookId;
    std::optional<std::string> imageLookLabel;
    std::optional<std::string> size;
    std::optional<std::string> quality;
    std::optional<std::string> generationMode;
    std::vector<std::string> referenceImageRefs;
};
FOLIONEST_RESULT(ResolvedAsset, assetRef, resolvedPath, prompt, imageLookId, imageLookLabel, size, quality,
                 generationMode, referenceImageRefs)

}  // namespace folionest::manuscript
