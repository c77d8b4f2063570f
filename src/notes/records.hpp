#pragma once
// Result records of the notes and annotations commands.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "manuscript/records.hpp"

namespace folionest::notes {

// One coded mark on a passage. Anchors count UTF-16 units of the document's
// body (the text after its front matter).
struct ProseAnnotation {
    std::string id;
    std::string documentPath;
    std::string mark;
    std::string label;
    std::string comment;
    std::string selectedTextSnapshot;
    std::int64_t anchorStart = 0;
    std::int64_t anchorEnd = 0;
    std::string prefixText;
    std::string suffixText;
    std::string status;
    std::string createdAt;
    std::string updatedAt;
};
FOLIONEST_RESULT(ProseAnnotation, id, documentPath, mark, label, comment, selectedTextSnapshot, anchorStart,
                 anchorEnd, prefixText, suffixText, status, createdAt, updatedAt)

struct ProseAnnotationSummary {
    std::string documentPath;
    std::int64_t count = 0;
};
FOLIONEST_RESULT(ProseAnnotationSummary, documentPath, count)

// A place in a note tied to a passage of a chapter. Target offsets count
// UTF-16 units of the whole target file, front matter included.
struct NoteSourceLink {
    std::string id;
    std::string notePath;
    std::int64_t noteAnchorOffset = 0;
    std::string targetPath;
    std::int64_t targetStartOffset = 0;
    std::int64_t targetEndOffset = 0;
    std::string targetSelectedText;
    std::string targetPrefixText;
    std::string targetSuffixText;
    std::string label;
    std::string status;
    std::string source;
    std::string createdAt;
    std::string updatedAt;
};
FOLIONEST_RESULT(NoteSourceLink, id, notePath, noteAnchorOffset, targetPath, targetStartOffset, targetEndOffset,
                 targetSelectedText, targetPrefixText, targetSuffixText, label, status, source, createdAt,
                 updatedAt)

struct NoteSourceLinkResolution {
    NoteSourceLink link;
    bool resolved = false;
    std::string targetPath;
    std::optional<std::int64_t> startOffset;
    std::optional<std::int64_t> endOffset;
    std::string message;
};
FOLIONEST_RESULT(NoteSourceLinkResolution, link, resolved, targetPath, startOffset, endOffset, message)

struct CapturedAIChapterNoteResult {
    manuscript::TreeEntry entry;
    std::optional<std::string> chapterBodySha256;
};
FOLIONEST_RESULT(CapturedAIChapterNoteResult, entry, chapterBodySha256)

struct CapturedNoteHashComparison {
    bool isCapturedAiNote = false;
    std::optional<std::string> linkedChapter;
    std::optional<std::string> storedHash;
    std::optional<std::string> currentHash;
    std::optional<bool> unchanged;
    std::optional<std::string> message;
};
FOLIONEST_RESULT(CapturedNoteHashComparison, isCapturedAiNote, linkedChapter, storedHash, currentHash, unchanged,
                 message)

}  // namespace folionest::notes
