#pragma once
#include <string>
#include <string_view>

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

// Told the projectPath of each call before its command runs, so the shell can
// show the files of the books in use; none is set until the shell sets one.
using ProjectOpenedHook = void (*)(std::string_view projectPath);
void set_project_opened_hook(ProjectOpenedHook hook);

}  // namespace folionest::commands
