#pragma once
#include <functional>

#include "commands/command.hpp"

namespace folionest::commands {

// Hands a call to its command: a synchronous one runs and is answered before
// this returns, an asynchronous one is spawned on the worker pool. Returns
// false, without answering, when the name is not a command.
bool dispatch_ipc_command(CommandCall call);

// "Command {name} not found", which the shell answers when dispatch returns false.
std::string command_not_found(std::string_view name);

// Runs a call's wrapper and answers it exactly once, whatever the body does.
void run_command(const CommandCall& call);

// The same with the wrapper given: answers once, an escaping exception as its
// text, anything else as "Command {name} failed unexpectedly.".
void run_wrapper(const CommandCall& call, CommandWrapper wrapper);

// Spawns a task on the worker pool (created on first use; tasks cannot be cancelled).
void spawn_task(std::function<void()> task);

// Held by a pool task while it waits on something outside the process (a
// provider that may take minutes to answer): the pool gains a worker when
// every waiting task would otherwise hold one, so queued tasks still start.
// Off the pool it does nothing.
class BlockingWait {
public:
    BlockingWait();
    ~BlockingWait();
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

private:
    bool counted_ = false;
};

// Runs `work` on the pool for blocking file work and waits for it; the caller
// holds a BlockingWait meanwhile, so the worker pool keeps workers free. An
// exception escaping `work` is rethrown here.
void run_blocking(std::function<void()> work);

}  // namespace folionest::commands
