/*
 * Plain argument records, each followed by a FOLIONEST_REQUEST line that lists every field in
 * declaration order with its rule. Fields marked REQUIRED have plain types, while those marked
 * OPTIONAL, DEFAULTED or SECRET_OPTIONAL are std::optional, which can hold an absent value apart
 * from an empty one. The records check nothing themselves: path rules and blank values are left to
 * the code that takes them.
 */
#pragma once
// Request records of the notes, annotations and captured-note commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::notes {

struct CompareCapturedAIChapterNoteHashRequest {
    std::string projectPath;
    std::string notePath;
};
FOLIONEST_REQUEST(CompareCapturedAIChapterNoteHashRequest, REQUIRED(projectPath), REQUIRED(notePath))

struct CreateCapturedAIChapterNoteRequest {
    std::string projectPath;
    std::optional<std::string> chapterPath;
    std::string title;
    std::string boardMemberId;
    std::string boardMemberName;
    std::string assistantContent;
    std::optional<std::string> aiProvider;
    std::optional<std::string> aiModel;
    std::optional<std::string> aiProvenanceId;
};
FOLIONEST_REQUEST(CreateCapturedAIChapterNoteRequest, REQUIRED(projectPath), OPTIONAL(chapterPath),
                  REQUIRED(title), REQUIRED(boardMemberId), REQUIRED(boardMemberName),
                  REQUIRED(assistantContent), OPTIONAL(aiProvider), OPTIONAL(aiModel),
                  OPTIONAL(aiProvenanceId))

struct CreateProjectNoteRequest {
    std::string projectPath;
    // Required even when parentPath is given, though create_project_note then leaves it unread.
    std::string section;
    // A value of only blanks counts as absent. A chapter's prose file or notes path here also
    // links the new note to that chapter.
    std::optional<std::string> parentPath;
};
FOLIONEST_REQUEST(CreateProjectNoteRequest, REQUIRED(projectPath), REQUIRED(section), OPTIONAL(parentPath))

// A missing or null `label` means the default label of the mark.
struct CreateProseAnnotationRequest {
    std::string projectPath;
    std::string documentPath;
    std::string mark;
    std::optional<std::string> label;
    std::string comment;
    std::string selectedTextSnapshot;
    // Both anchors are REQUIRED, so the zeros are only defined starting values and not defaults a
    // caller may rely on.
    std::int64_t anchorStart = 0;
    std::int64_t anchorEnd = 0;
    std::string prefixText;
    std::string suffixText;
};
FOLIONEST_REQUEST(CreateProseAnnotationRequest, REQUIRED(projectPath), REQUIRED(documentPath), REQUIRED(mark),
                  DEFAULTED(label), REQUIRED(comment), REQUIRED(selectedTextSnapshot), REQUIRED(anchorStart),
                  REQUIRED(anchorEnd), REQUIRED(prefixText), REQUIRED(suffixText))

struct DeleteProseAnnotationRequest {
    std::string projectPath;
    std::string annotationId;
};
FOLIONEST_REQUEST(DeleteProseAnnotationRequest, REQUIRED(projectPath), REQUIRED(annotationId))

struct GenerateCapturedAINoteTitleRequest {
    std::string projectPath;
    std::string notePath;
    std::string provider;
    std::string model;
    std::optional<std::string> ollamaBaseUrl;
    std::optional<std::string> executionTier;
    std::optional<std::string> aiGatewayUrl;
    // The only field marked SECRET_OPTIONAL; keep that marking when the list below is edited.
    std::optional<std::string> aiAccessToken;
};
FOLIONEST_REQUEST(GenerateCapturedAINoteTitleRequest, REQUIRED(projectPath), REQUIRED(notePath),
                  REQUIRED(provider), REQUIRED(model), OPTIONAL(ollamaBaseUrl), OPTIONAL(executionTier),
                  OPTIONAL(aiGatewayUrl), SECRET_OPTIONAL(aiAccessToken))

struct ListNoteSourceLinksRequest {
    std::string projectPath;
    std::string notePath;
};
FOLIONEST_REQUEST(ListNoteSourceLinksRequest, REQUIRED(projectPath), REQUIRED(notePath))

struct ListProseAnnotationSummariesRequest {
    // Covers the project as a whole; the document path comes back in each ProseAnnotationSummary
    // instead.
    std::string projectPath;
};
FOLIONEST_REQUEST(ListProseAnnotationSummariesRequest, REQUIRED(projectPath))

struct ListProseAnnotationsRequest {
    std::string projectPath;
    std::string documentPath;
};
FOLIONEST_REQUEST(ListProseAnnotationsRequest, REQUIRED(projectPath), REQUIRED(documentPath))

struct MigrateNoteSourceLinksRequest {
    // No note is named because the migration goes through the Markdown files collected under the
    // book root.
    std::string projectPath;
};
FOLIONEST_REQUEST(MigrateNoteSourceLinksRequest, REQUIRED(projectPath))

struct OpenOrCreateChapterNotesRequest {
    std::string projectPath;
    // Names the chapter's prose file, not its notes: a beat sheet or a notes sidecar is refused.
    std::string relativePath;
};
FOLIONEST_REQUEST(OpenOrCreateChapterNotesRequest, REQUIRED(projectPath), REQUIRED(relativePath))

struct ResolveNoteSourceLinkRequest {
    std::string projectPath;
    // The id stands in for the note and target paths, which NoteSourceLink holds.
    std::string linkId;
};
FOLIONEST_REQUEST(ResolveNoteSourceLinkRequest, REQUIRED(projectPath), REQUIRED(linkId))

struct UpdateCapturedAINoteTitleRequest {
    std::string projectPath;
    std::string notePath;
    std::string title;
};
FOLIONEST_REQUEST(UpdateCapturedAINoteTitleRequest, REQUIRED(projectPath), REQUIRED(notePath), REQUIRED(title))

struct UpdateProseAnnotationRequest {
    std::string projectPath;
    std::string annotationId;
    // The one new value an update carries; mark, label and anchors have no field here.
    std::string comment;
};
FOLIONEST_REQUEST(UpdateProseAnnotationRequest, REQUIRED(projectPath), REQUIRED(annotationId),
                  REQUIRED(comment))

}  // namespace folionest::notes
