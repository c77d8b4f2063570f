#include "commands/dispatch.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "commands/table.hpp"

namespace folionest::commands {

namespace {

struct Lookup {
    std::unordered_map<std::string_view, const CommandSpec*> specs;
    std::unordered_map<std::string_view, CommandWrapper> wrappers;
};

const Lookup& lookup() {
    static const Lookup table = [] {
        Lookup l;
        l.specs.reserve(kCommandTable.size());
        for (const auto& spec : kCommandTable) l.specs.emplace(spec.name, &spec);
        for (auto bindings : {shell_bindings(), project_bindings(), manuscript_bindings(), codex_bindings(),
                              notes_bindings(), preferences_bindings(), providers_bindings(), chat_bindings(),
                              intelligence_bindings(), layout_bindings(), versions_bindings(),
                              research_bindings(), health_bindings(), covers_bindings(), images_bindings()}) {
            for (const auto& b : bindings)
                if (l.specs.contains(b.name)) l.wrappers[b.name] = b.wrapper;
        }
        return l;
    }();
    return table;
}

thread_local bool t_on_pool = false;

asio::thread_pool& worker_pool() {
    // Never destroyed: a task still running when the process ends is dropped with it.
    static asio::thread_pool* pool =
        new asio::thread_pool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
    return *pool;
}

}  // namespace

const CommandSpec* find_command(std::string_view name) {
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
        if (!wrapper) {
            call.answer.reject("Command " + call.name + " is not available yet.");
            return;
        }
        // The record decoders and the encoder recurse once a level.
        if (json_value_nesting_exceeds(call.args.value)) {
            call.answer.reject(kJsonTooDeepMessage);
            return;
        }
        CommandOutcome outcome = wrapper(call);
        if (outcome) call.answer.resolve(*outcome);
        else call.answer.reject(outcome.error());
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

void spawn_task(std::function<void()> task) {
    asio::post(worker_pool(), [task = std::move(task)]() {
        t_on_pool = true;
        task();
    });
}

namespace {
std::mutex g_growth_mutex;
std::size_t g_waiting = 0;
std::size_t g_extra_workers = 0;
}  // namespace

BlockingWait::BlockingWait() {
    if (!t_on_pool) return;
    counted_ = true;
    std::lock_guard lock(g_growth_mutex);
    ++g_waiting;
    // The pool keeps its base size free for other work: one extra worker per
    // task that waits at the same time (extra workers stay for later waits).
    while (g_extra_workers < g_waiting) {
        std::thread([] { worker_pool().attach(); }).detach();
        ++g_extra_workers;
    }
}

BlockingWait::~BlockingWait() {
    if (!counted_) return;
    std::lock_guard lock(g_growth_mutex);
    --g_waiting;
}

namespace {
asio::thread_pool& blocking_pool() {
    // Never destroyed, like the worker pool.
    static asio::thread_pool* pool = new asio::thread_pool(4);
    return *pool;
}
}  // namespace

void run_blocking(std::function<void()> work) {
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    BlockingWait waiting;
    asio::post(blocking_pool(), std::move(task));
    done.get();
}

bool dispatch_ipc_command(CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    if (spec->mode == CommandMode::sync) {
        run_command(call);
        return true;
    }
    spawn_task([owned = std::move(call)]() { run_command(owned); });
    return true;
}

}  // namespace folionest::commands
