#pragma once
// One command call as the shell hands it over, and what a command answers.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/decode.hpp"
#include "commands/json.hpp"

namespace folionest::commands {

// The running application as a command body sees it.
struct ApplicationHandle {
    // Per-user application folder (editor preferences, the older key file).
    std::filesystem::path appConfigDir;
    // Sends an event to the page; callable from any thread.
    std::function<void(const std::string& event, const OrderedJson& payload)> emit;
    // Where OpenAI's public API is reached; empty means https://api.openai.com.
    // Only tests set it (plain http then only to 127.0.0.1, in test builds).
    std::string openAiBaseUrl;
};

// A success value (already encoded) or one error sentence.
using CommandOutcome = std::expected<OrderedJson, std::string>;

// Answers a call exactly once: ok with the result, or a rejection whose value
// is the error sentence as a JSON string. Later answers are dropped.
class AnswerChannel {
public:
    using Sink = std::function<void(bool ok, const std::string& jsonText)>;
    AnswerChannel() = default;
    explicit AnswerChannel(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}
    void resolve(const OrderedJson& value) const;
    void reject(const std::string& sentence) const;
    bool answered() const { return state_ && state_->done.load(); }

private:
    struct State {
        explicit State(Sink s) : sink(std::move(s)) {}
        Sink sink;
        std::atomic<bool> done{false};
    };
    void deliver(bool ok, const std::string& text) const;
    std::shared_ptr<State> state_;
};

struct CommandCall {
    std::string name;
    CallArgs args;
    std::shared_ptr<const ApplicationHandle> app;
    AnswerChannel answer;
};

enum class CommandMode { sync, async };

// A wrapper reads its arguments, runs the body and returns the encoded result
// or the sentence to reject with. It never answers the call itself.
using CommandWrapper = CommandOutcome (*)(const CommandCall&);

struct CommandBinding {
    std::string_view name;
    CommandWrapper wrapper;
};

// Encodes any result value the way the page receives it.
template <class T>
OrderedJson encode(const T& value) {
    OrderedJson out = value;
    return out;
}

// True only in test builds (the test runner and the developer tools); the
// app that writers run never turns it on.
bool test_build_enabled();
void enable_test_build();
void set_test_build_enabled(bool enabled);

}  // namespace folionest::commands
