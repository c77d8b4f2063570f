/*
 * Asks a language model for a one-line snapshot message describing the book's uncommitted changes.
 * The history is opened and prepared, the changes are turned into a text summary, and that summary
 * goes to the model as the user message. The reply is cut down to one clean line and returned with
 * the summary and the id of a provenance record. The summary and cleaning steps are separate
 * functions that need no model, while the composing function fixes their order and holds the
 * history operation throughout.
 */
#include "versions/snapshot_message.hpp"

#include <memory>

#include "ai/providers/loop.hpp"
#include "ai/providers/ollama.hpp"
#include "ai/providers/provenance.hpp"
#include "ai/providers/responses.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "project/paths.hpp"

namespace folionest::versions {

namespace {

constexpr std::uint32_t kSnapshotMessageOutputTokens = 180;
// Applied after quotes and bullets are stripped, so these do not use up the limit.
constexpr std::size_t kMaxMessageChars = 120;
// What a model may answer for one short message before it is refused whole.
constexpr std::size_t kMaxMessageAnswerChars = 20'000;

struct DiffDeleter {
    void operator()(git_diff* d) const { git_diff_free(d); }
};
struct StatsDeleter {
    void operator()(git_diff_stats* s) const { git_diff_stats_free(s); }
};

// git's "--stat" text for the listed paths against HEAD (an empty tree before
// the first snapshot); empty when libgit2 cannot produce it.
std::string diff_stat_text(git_repository* repo, const std::vector<BookSnapshotChange>& changes) {
    // Stays null when HEAD cannot be resolved or peeled; libgit2 then compares against an empty
    // tree.
    std::unique_ptr<git_tree, TreeDeleter> tree;
    git_reference* head_raw = nullptr;
    if (git_repository_head(&head_raw, repo) == 0) {
        std::unique_ptr<git_reference, ReferenceDeleter> head(head_raw);
        git_object* peeled = nullptr;
        if (git_reference_peel(&peeled, head.get(), GIT_OBJECT_TREE) == 0)
            tree.reset(reinterpret_cast<git_tree*>(peeled));
    }
    std::vector<std::string> paths;
    for (const auto& c : changes) paths.push_back(c.path);
    std::vector<char*> pointers;
    // The pointers lead into the strings held by `paths`, so they are taken only after that vector
    // is filled: growing it could move the strings. Both vectors must outlive the diff call below.
    for (auto& p : paths) pointers.push_back(p.data());

    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    // Without these flags a new file that is not in the index would be missing; the second one
    // reports the files inside a new folder rather than the folder alone.
    options.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS;
    options.pathspec.strings = pointers.data();
    // A count of zero would match every file, not none; the caller returns early when there are no
    // changes.
    options.pathspec.count = pointers.size();
    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_workdir_with_index(&diff_raw, repo, tree.get(), &options) != 0) return {};
    std::unique_ptr<git_diff, DiffDeleter> diff(diff_raw);
    git_diff_stats* stats_raw = nullptr;
    if (git_diff_get_stats(&stats_raw, diff.get()) != 0) return {};
    std::unique_ptr<git_diff_stats, StatsDeleter> stats(stats_raw);
    git_buf buf = GIT_BUF_INIT;
    // The buffer belongs to libgit2 and has no deleter here, so it is disposed of by hand on the
    // failing and the succeeding path alike.
    if (git_diff_stats_to_buf(&buf, stats.get(), GIT_DIFF_STATS_FULL, 80) != 0) {
        git_buf_dispose(&buf);
        return {};
    }
    // `buf.ptr` may be null, and a string_view needs a valid pointer, hence the empty literal.
    // File names in the text may hold bytes that are not UTF-8.
    std::string text = core::utf8_lossy(std::string_view(buf.ptr ? buf.ptr : "", buf.size));
    git_buf_dispose(&buf);
    return std::string(core::trim(text));
}

}  // namespace

// One line per change, in the order given. A file renamed from `a.md` to `b.md` gives "- Renamed:
// b.md (was a.md)".
std::vector<std::string> format_snapshot_change_lines(const std::vector<BookSnapshotChange>& changes) {
    std::vector<std::string> lines;
    lines.reserve(changes.size());
    for (const auto& c : changes) {
        std::string line = "- " + c.label + ": " + c.path;
        if (c.previousPath) line += " (was " + *c.previousPath + ")";
        lines.push_back(std::move(line));
    }
    return lines;
}

// Opens the history itself, so it can be called on its own. A book without a history and one
// without changes both answer exactly kNoChangedFiles, the text that compose_book_snapshot_message
// compares against.
std::expected<std::string, std::string> summarize_book_snapshot_changes(const std::filesystem::path& book_root) {
    auto opened = open_book_history(book_root);
    if (!opened) return std::unexpected(std::move(opened.error()));
    if (!*opened) return std::string(kNoChangedFiles);
    // Borrowed from `opened`, which keeps the repository alive until the function returns.
    git_repository* repo = (*opened)->get();
    auto changes = read_book_snapshot_changes(repo);
    if (!changes) return std::unexpected(std::move(changes.error()));
    if (changes->empty()) return std::string(kNoChangedFiles);
    std::string summary = "Changed files:";
    for (const std::string& line : format_snapshot_change_lines(*changes)) summary += "\n" + line;
    // The statistics are an extra: when they come back empty the summary simply ends after the
    // list of files.
    if (const std::string stat = diff_stat_text(repo, *changes); !stat.empty()) summary += "\nDiff stat:\n" + stat;
    return summary;
}

// Takes the first line that is not blank and strips double quotes, then single quotes, then
// leading "- " bullets. The reply "\n'Revise chapter two'\nMore text" becomes "Revise chapter
// two"; a reply with only blank lines becomes the default message.
std::string clean_snapshot_message_reply(std::string_view reply) {
    std::string_view first;
    bool found = false;
    for (std::string_view line : core::split_on(reply, '\n')) {
        const std::string_view trimmed = core::trim(line);
        if (trimmed.empty()) continue;
        first = trimmed;
        found = true;
        break;
    }
    if (!found) return "Update book snapshot";
    while (!first.empty() && first.front() == '"') first.remove_prefix(1);
    while (!first.empty() && first.back() == '"') first.remove_suffix(1);
    while (!first.empty() && first.front() == '\'') first.remove_prefix(1);
    while (!first.empty() && first.back() == '\'') first.remove_suffix(1);
    while (first.starts_with("- ")) first.remove_prefix(2);
    // Trimmed again because removing quotes can expose spaces that stood inside them, as in `" Add
    // notes "`.
    first = core::trim(first);
    return std::string(core::utf8_prefix(first, kMaxMessageChars));
}

// `book_root` is the resolved folder and replaces the request's own projectPath. The model name is
// resolved by the rules of the normalised provider, so the provider has to be set first.
providers::GenerateAIResponseRequest snapshot_message_ai_request(const GenerateBookSnapshotMessageRequest& request,
                                                                const std::string& book_root,
                                                                const std::string& summary) {
    providers::GenerateAIResponseRequest out;
    out.projectPath = book_root;
    out.provider = providers::normalize_ai_provider(request.provider);
    out.mode = "summarize";
    out.model = out.provider == "ollama" ? providers::resolve_ollama_model(request.model)
                                         : providers::resolve_openai_model(request.model);
    out.messages = {{"system", std::string(kSnapshotMessageSystemText)},
                    {"user", std::string(kSnapshotMessageUserIntro) + "\n\n" + summary}};
    out.responseFormat = "text";
    out.maxOutputTokens = kSnapshotMessageOutputTokens;
    // Text made only of whitespace counts as not given, so it gets the default instead of reaching
    // the provider.
    const auto given = [](const std::optional<std::string>& v) { return v && !core::trim(*v).empty(); };
    out.reasoningEffort = given(request.reasoningEffort) ? *request.reasoningEffort : std::string("none");
    out.verbosity = given(request.verbosity) ? *request.verbosity : std::string("low");
    out.ollamaBaseUrl = request.ollamaBaseUrl;
    out.executionTier = request.executionTier;
    out.aiGatewayUrl = request.aiGatewayUrl;
    out.aiAccessToken = request.aiAccessToken;
    return out;
}

// Each step returns its error at once, so the model is called only after the history is open,
// undamaged and configured and has changes to describe. `operation` stays in scope during the
// model call, so the history remains held until the reply is handled.
std::expected<BookSnapshotMessageResult, std::string> compose_book_snapshot_message(
    const core::ApplicationHandle& app, GenerateBookSnapshotMessageRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(std::move(root.error()));
    // The same preparation as a snapshot, so the summary lists exactly what
    // the next snapshot would commit; the handle stays open to the end.
    HistoryOperation operation(*root);
    // Creates the history when the book has none; the summary below opens the same history a
    // second time through its own handle.
    auto repo = open_or_init_book_history(*root);
    if (!repo) return std::unexpected(std::move(repo.error()));
    if (auto damage = history_damage(repo->get())) return std::unexpected(std::move(*damage));
    if (auto configured = ensure_snapshot_signature_config(repo->get()); !configured)
        return std::unexpected(std::move(configured.error()));
    if (auto ignored = ensure_snapshot_gitignore(*root); !ignored) return std::unexpected(std::move(ignored.error()));

    auto summary = summarize_book_snapshot_changes(*root);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // Stops here so that no model call is made, and no provenance recorded, for an unchanged book.
    if (*summary == kNoChangedFiles) return std::unexpected(std::string("There are no new changes to summarize."));

    const providers::GenerateAIResponseRequest ai_request =
        snapshot_message_ai_request(request, core::path_text(*root), *summary);
    auto answer = ai_request.provider == "ollama"
                      ? providers::request_ollama_chat(ai_request.model, ai_request)
                      : providers::request_responses_with_tools(app, ai_request, ai_request.model);
    // A reply of blank lines is a reply: the cleaning gives it the default
    // message. The provider clients report it as an empty response, without
    // the call's ids.
    const bool blank = !answer && answer.error().message == providers::kEmptyResponse;
    // From here on `answer` holds a value unless `blank` is true, so each later use of it is
    // guarded by one of the two.
    if (!answer && !blank) return std::unexpected(std::move(answer.error().message));
    if (auto tooLong = answer ? providers::refuse_long_answer("The snapshot message", answer->text,
                                                              kMaxMessageAnswerChars)
                              : std::nullopt)
        return std::unexpected(std::move(*tooLong));

    // A blank reply is recorded too, with a null operationId and an empty list of usage events, as
    // there is no answer to read them from.
    Json record = {{"provider", ai_request.provider},
                   {"model", ai_request.model},
                   {"mode", "book-snapshot-message"},
                   {"operationId", blank ? Json(nullptr) : Json(answer->operationId)},
                   {"usageEventIds", blank ? Json::array() : Json(answer->usageEventIds)},
                   {"executionTier", request.executionTier ? Json(*request.executionTier) : Json(nullptr)},
                   {"promptTemplateVersion", providers::kPromptTemplateVersion},
                   {"acceptedByUser", false}};
    // Recorded before the message is returned: if this fails the caller gets the error and no
    // message, so a returned message has a record behind it.
    auto provenanceId = providers::append_provenance_record(*root, std::move(record));
    if (!provenanceId) return std::unexpected(std::move(provenanceId.error()));
    // An empty string stands in for a blank reply, which the cleaning turns into "Update book
    // snapshot".
    return BookSnapshotMessageResult{clean_snapshot_message_reply(blank ? std::string() : answer->text),
                                     std::move(*summary), std::move(*provenanceId)};
}

std::expected<BookSnapshotMessageResult, std::string> generate_book_snapshot_message(
    const core::ApplicationHandle& app, GenerateBookSnapshotMessageRequest request) {
    return compose_book_snapshot_message(app, std::move(request));
}

}  // namespace folionest::versions
