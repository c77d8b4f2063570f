/*
 * Finds the wrapper for a named call, runs it on the calling thread or on the worker pool, and
 * answers the call with its outcome. Control goes from dispatch_ipc_command through run_command to
 * run_wrapper, which does the answering for both modes and turns exceptions into rejections. The
 * name tables are built once, on first use, and only read afterwards; the project hook is the one
 * piece of shared state that can change later, and is atomic for that reason. Errors a wrapper
 * returns are reworded before they are sent, but exception texts are passed on as they are.
 */
#include "commands/dispatch.hpp"

#include <atomic>
#include <exception>
#include <filesystem>
#include <unordered_map>

#include "ai/providers/tool_layer.hpp"
#include "ai/tools/dispatch.hpp"
#include "commands/table.hpp"
#include "core/answer.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "core/worker_pool.hpp"

namespace folionest::commands {

namespace {

std::atomic<ProjectOpenedHook> g_project_opened{nullptr};

// The keys are views, so the names in the command table and in the bindings must live as long as
// this table does.
struct Lookup {
    std::unordered_map<std::string_view, const CommandSpec*> specs;
    std::unordered_map<std::string_view, CommandWrapper> wrappers;
};

const Lookup& lookup() {
    // Runs on the first lookup, and concurrent first callers wait until it is done. The chat tool
    // layer is therefore installed before any wrapper can be found through this table.
    static const Lookup table = [] {
        Lookup l;
        // The chat turns' tools sit a floor above the loop that runs them.
        providers::install_chat_tool_layer(ai::tools::chat_tool_layer());
        l.specs.reserve(kCommandTable.size());
        for (const auto& spec : kCommandTable) l.specs.emplace(spec.name, &spec);
        for (auto bindings : {shell_bindings(), project_bindings(), manuscript_bindings(), codex_bindings(),
                              notes_bindings(), preferences_bindings(), providers_bindings(), chat_bindings(),
                              intelligence_bindings(), layout_bindings(), versions_bindings(),
                              research_bindings(), health_bindings(), covers_bindings(), images_bindings()}) {
            // specs has to be filled by now, as a binding whose name has no table row is dropped.
            // If two bindings share a name, the later one wins.
            for (const auto& b : bindings)
                if (l.specs.contains(b.name)) l.wrappers[b.name] = b.wrapper;
        }
        return l;
    }();
    return table;
}

// The call's `projectPath` text, at the top or in its request record.
const std::string* project_path_of(const CallArgs& args) {
    if (args.isBytes || !args.value.is_object()) return nullptr;
    const Json* holder = &args.value;
    auto it = holder->find("projectPath");
    // The request record is tried only when the top level has no projectPath; a top-level one that
    // is not a string gives null without a second look. The result points into args and must not
    // outlive it.
    if (it == holder->end()) {
        auto request = holder->find("request");
        if (request == holder->end() || !request->is_object()) return nullptr;
        holder = &*request;
        it = holder->find("projectPath");
        if (it == holder->end()) return nullptr;
    }
    return it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// A book a command has worked on is open: the page may show its files.
void note_project_of(const CallArgs& args) {
    // Read once into a local, so the null test and the call use the same pointer even if the hook
    // is replaced in between.
    const ProjectOpenedHook hook = g_project_opened.load(std::memory_order_acquire);
    if (!hook) return;
    if (const std::string* project = project_path_of(args)) hook(*project);
}

// A body that met a full or read-only disk and left the system's words in
// its answer still answers in the app's; the bodies that know what they left
// undone have said so already.
std::string in_app_words(const CallArgs& args, std::string error) {
    constexpr std::string_view undone = "Folionest could not finish this";
    error = core::long_name_error_text(std::move(error), undone);
    error = core::permission_error_text(std::move(error), undone);
    if (const std::string* project = project_path_of(args)) {
        // Only an absolute project folder is passed to disk_problem_in; a relative one goes
        // through the general rewording. If no disk problem is found, the error keeps the wording
        // the two steps above left it with.
        const std::filesystem::path folder(*project);
        if (!folder.is_absolute()) return core::disk_error_text(std::move(error), undone);
        if (auto problem = core::disk_problem_in(error, folder)) return core::disk_problem_text(*problem, undone);
        return error;
    }
    return core::disk_error_text(std::move(error), undone, std::filesystem::path());
}

}  // namespace

void set_project_opened_hook(ProjectOpenedHook hook) { g_project_opened.store(hook, std::memory_order_release); }

const CommandSpec* find_command(std::string_view name) {
    // Other lengths are turned away before the table is consulted, so a name of 12 bytes would not
    // be found even with a row. The bounds have to be kept in step with kCommandTable.
    if (name.size() < 13 || name.size() > 48) return nullptr;
    const auto& specs = lookup().specs;
    auto it = specs.find(name);
    return it == specs.end() ? nullptr : it->second;
}

CommandWrapper find_wrapper(std::string_view name) {
    const auto& wrappers = lookup().wrappers;
    auto it = wrappers.find(name);
    return it == wrappers.end() ? nullptr : it->second;
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

void run_wrapper(const CommandCall& call, CommandWrapper wrapper) {
    const auto unexpected = [&call] { return "Command " + call.name + " failed unexpectedly."; };
    try {
        // A command that has a table row but no binding arrives with a null wrapper and is
        // answered here, apart from names that are not commands at all.
        if (!wrapper) {
            call.answer.reject("Command " + call.name + " is not available yet.");
            return;
        }
        // The record decoders and the encoder recurse once a level.
        if (core::json_value_nesting_exceeds(call.args.value)) {
            call.answer.reject(core::kJsonTooDeepMessage);
            return;
        }
        core::CommandOutcome outcome = wrapper(call);
        if (outcome) {
            // The hook runs after success and before the answer, so it has returned by the time
            // the result is sent. It is inside the try: if it throws, the call is rejected
            // although the command has done its work.
            note_project_of(call.args);
            call.answer.resolve(*outcome);
        } else {
            call.answer.reject(in_app_words(call.args, std::move(outcome.error())));
        }
    } catch (const std::exception& e) {
        const std::string text = e.what();
        call.answer.reject(text.empty() ? unexpected() : text);
    } catch (...) {
        call.answer.reject(unexpected());
    }
    // Whatever happened above, the call never stays unanswered.
    if (!call.answer.answered()) call.answer.reject(unexpected());
}

void run_command(const CommandCall& call) { run_wrapper(call, find_wrapper(call.name)); }

bool dispatch_ipc_command(CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    if (spec->mode == CommandMode::sync) {
        run_command(call);
        return true;
    }
    // The task may run after this function has returned, so it owns the call by move. True means
    // that the command exists, not that it succeeded.
    core::spawn_task([owned = std::move(call)]() { run_command(owned); });
    return true;
}

}  // namespace folionest::commands
