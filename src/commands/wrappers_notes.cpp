/*
 * Binds the commands for prose annotations, links from notes to their sources, project and chapter
 * notes, and notes captured from AI answers. Every entry decodes its record under "request", and a
 * record that cannot be decoded ends the call before the body. Generating a note title is the one
 * command here that also receives the application handle.
 */
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "notes/annotations.hpp"
#include "notes/captured_note_title.hpp"
#include "notes/captured_notes.hpp"
#include "notes/note_files.hpp"
#include "notes/note_marker_migration.hpp"
#include "notes/requests.hpp"
#include "notes/source_links.hpp"

namespace folionest::commands {

namespace {

namespace nt = folionest::notes;

// The record type named in each row must be one the body accepts, because the wrapper moves the
// decoded record straight into the call; a mismatch fails to compile rather than at run time.
// update_captured_ai_note_title and generate_captured_ai_note_title look alike but use different
// wrappers, so a body that starts to need the application handle must have its row switched to
// app_request_wrapper too.
constexpr CommandBinding kNotesBindings[] = {
    {"create_prose_annotation", &request_wrapper<nt::CreateProseAnnotationRequest, &nt::create_prose_annotation>},
    {"update_prose_annotation", &request_wrapper<nt::UpdateProseAnnotationRequest, &nt::update_prose_annotation>},
    {"delete_prose_annotation", &request_wrapper<nt::DeleteProseAnnotationRequest, &nt::delete_prose_annotation>},
    {"list_prose_annotations", &request_wrapper<nt::ListProseAnnotationsRequest, &nt::list_prose_annotations>},
    {"list_prose_annotation_summaries",
     &request_wrapper<nt::ListProseAnnotationSummariesRequest, &nt::list_prose_annotation_summaries>},
    {"list_note_source_links", &request_wrapper<nt::ListNoteSourceLinksRequest, &nt::list_note_source_links>},
    {"resolve_note_source_link", &request_wrapper<nt::ResolveNoteSourceLinkRequest, &nt::resolve_note_source_link>},
    {"create_project_note", &request_wrapper<nt::CreateProjectNoteRequest, &nt::create_project_note>},
    {"open_or_create_chapter_notes_for_manuscript_unit",
     &request_wrapper<nt::OpenOrCreateChapterNotesRequest, &nt::open_or_create_chapter_notes_for_manuscript_unit>},
    {"create_captured_ai_chapter_note",
     &request_wrapper<nt::CreateCapturedAIChapterNoteRequest, &nt::create_captured_ai_chapter_note>},
    {"compare_captured_ai_chapter_note_hash",
     &request_wrapper<nt::CompareCapturedAIChapterNoteHashRequest, &nt::compare_captured_ai_chapter_note_hash>},
    {"update_captured_ai_note_title",
     &request_wrapper<nt::UpdateCapturedAINoteTitleRequest, &nt::update_captured_ai_note_title>},
    {"generate_captured_ai_note_title",
     &app_request_wrapper<nt::GenerateCapturedAINoteTitleRequest, &nt::generate_captured_ai_note_title>},
    {"migrate_note_source_links", &request_wrapper<nt::MigrateNoteSourceLinksRequest, &nt::migrate_note_source_links>},
};

}  // namespace

std::span<const CommandBinding> notes_bindings() {
    return kNotesBindings;
}

}  // namespace folionest::commands
