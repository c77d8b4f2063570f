#pragma once
// One command call as the shell hands it over, and the wrapper that runs it.
#include <memory>
#include <string>
#include <string_view>

#include "commands/arguments.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"

namespace folionest::commands {

struct CommandCall {
    std::string name;
    CallArgs args;
    std::shared_ptr<const core::ApplicationHandle> app;
    core::AnswerChannel answer;
};

enum class CommandMode { sync, async };

// A wrapper reads its arguments, runs the body and returns the encoded result
// or the sentence to reject with. It never answers the call itself.
using CommandWrapper = core::CommandOutcome (*)(const CommandCall&);

struct CommandBinding {
    std::string_view name;
    CommandWrapper wrapper;
};

}  // namespace folionest::commands
