#include "core/answer.hpp"

namespace folionest::core {

void AnswerChannel::deliver(bool ok, const std::string& text) const {
    if (!state_) return;
    bool expected = false;
    if (!state_->done.compare_exchange_strong(expected, true)) return;
    // A sink that throws must not make the caller answer a second time.
    try {
        if (state_->sink) state_->sink(ok, text);
    } catch (...) {
    }
}

void AnswerChannel::resolve(const OrderedJson& value) const { deliver(true, to_compact_json(value)); }

void AnswerChannel::reject(const std::string& sentence) const {
    deliver(false, to_compact_json(OrderedJson(sentence)));
}

}  // namespace folionest::core
