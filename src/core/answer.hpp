#pragma once
// What a command answers, and the channel that answers a call exactly once.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/json.hpp"

namespace folionest::core {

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

}  // namespace folionest::core
