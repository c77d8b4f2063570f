/*
 * Describes the input of the manuscript commands: the arguments of a command form one plain
 * struct, and the FOLIONEST_REQUEST list after it marks each field as REQUIRED, OPTIONAL or
 * DEFAULTED for decoding. Fields with one of the last two marks are std::optional, so a handler
 * can tell a missing value from an empty one. The structs themselves check nothing: paths, unit
 * types and modes are bare strings until a handler looks at them. The drop position is the
 * exception, as an enum whose accepted words come from the enum_variants table.
 */
#pragma once
// Request records of the manuscript commands.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/decode.hpp"

namespace folionest::manuscript {

struct SaveMarkdownDocumentRequest {
    std::string projectPath;
    std::string relativePath;
    std::string markdown;
    // FNV-1a 64 (16 hex digits) of the file text the page last read or saved:
    // a file changed since is not written over. Absent: saved as before.
    std::optional<std::string> expectedHash;
    // True: the text goes to a new free name beside the file (name-2.md, ...),
    // which the answer's document names; the file stays as it is.
    std::optional<bool> keepAsCopy;
};
// keepAsCopy can be unset, false or true, so check that it holds a value before reading it; a bare
// `if (keepAsCopy)` is also true for a stored false.
FOLIONEST_REQUEST(SaveMarkdownDocumentRequest, REQUIRED(projectPath), REQUIRED(relativePath), REQUIRED(markdown),
                  DEFAULTED(expectedHash), DEFAULTED(keepAsCopy))

struct CreateManuscriptUnitRequest {
    std::string projectPath;
    std::optional<std::string> parentPath;
    std::string unitType;
    std::optional<std::string> afterPath;
};
// parentPath and afterPath can be left out independently, and nothing at this level ties one to
// the other.
FOLIONEST_REQUEST(CreateManuscriptUnitRequest, REQUIRED(projectPath), OPTIONAL(parentPath), REQUIRED(unitType),
                  OPTIONAL(afterPath))

struct CreateSectionItemRequest {
    std::string projectPath;
    std::string section;
    std::optional<std::string> parentPath;
};
FOLIONEST_REQUEST(CreateSectionItemRequest, REQUIRED(projectPath), REQUIRED(section), OPTIONAL(parentPath))

struct GetDocumentPositionRequest {
    std::string projectPath;
    std::string documentPath;
};
FOLIONEST_REQUEST(GetDocumentPositionRequest, REQUIRED(projectPath), REQUIRED(documentPath))

struct SaveDocumentPositionRequest {
    std::string projectPath;
    std::string documentPath;
    std::string mode;
    // The zeros only cover a struct built in code. All five numbers are REQUIRED below, so a page
    // at the very top still has to send its 0.
    std::int64_t cursorOffset = 0;
    std::int64_t selectionAnchorOffset = 0;
    std::int64_t selectionHeadOffset = 0;
    std::int64_t viewportAnchorOffset = 0;
    double scrollTop = 0;
};
FOLIONEST_REQUEST(SaveDocumentPositionRequest, REQUIRED(projectPath), REQUIRED(documentPath), REQUIRED(mode),
                  REQUIRED(cursorOffset), REQUIRED(selectionAnchorOffset), REQUIRED(selectionHeadOffset),
                  REQUIRED(viewportAnchorOffset), REQUIRED(scrollTop))

struct MoveManuscriptEntryRequest {
    std::string projectPath;
    std::string sourcePath;
    std::string targetParentPath;
};
FOLIONEST_REQUEST(MoveManuscriptEntryRequest, REQUIRED(projectPath), REQUIRED(sourcePath), REQUIRED(targetParentPath))

struct NormalizeManuscriptSequenceRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(NormalizeManuscriptSequenceRequest, REQUIRED(projectPath))

struct OpenOrCreateBeatSheetRequest {
    std::string projectPath;
    std::string relativePath;
};
FOLIONEST_REQUEST(OpenOrCreateBeatSheetRequest, REQUIRED(projectPath), REQUIRED(relativePath))

struct RenameManuscriptEntryRequest {
    std::string projectPath;
    std::string relativePath;
    std::string title;
};
FOLIONEST_REQUEST(RenameManuscriptEntryRequest, REQUIRED(projectPath), REQUIRED(relativePath), REQUIRED(title))

// `inside` puts a chapter into an act, first among its units.
enum class ManuscriptDropPosition { before, after, inside };
// The unnamed pointer is never read; its type alone selects this overload, so a null pointer of
// that type will do. A new enumerator needs a row in the table and a larger array size in both
// places; without the row the enum still compiles but has no word.
inline const std::array<std::pair<std::string_view, ManuscriptDropPosition>, 3>& enum_variants(
    const ManuscriptDropPosition*) {
    // Built once on the first call and kept until the program ends, which is what makes returning
    // a reference valid. The string_views point at literals and stay valid as well.
    static const std::array<std::pair<std::string_view, ManuscriptDropPosition>, 3> variants = {
        {{"before", ManuscriptDropPosition::before},
         {"after", ManuscriptDropPosition::after},
         {"inside", ManuscriptDropPosition::inside}}};
    return variants;
}

struct ReorderManuscriptUnitRequest {
    std::string projectPath;
    std::string sourcePath;
    std::string targetPath;
    // The default gives a struct built in code a defined value; in a request the position is
    // REQUIRED and does not fall back to `before`.
    ManuscriptDropPosition position = ManuscriptDropPosition::before;
};
FOLIONEST_REQUEST(ReorderManuscriptUnitRequest, REQUIRED(projectPath), REQUIRED(sourcePath), REQUIRED(targetPath),
                  REQUIRED(position))

}  // namespace folionest::manuscript
