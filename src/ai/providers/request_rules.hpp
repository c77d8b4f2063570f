#pragma once
// Rules several AI operations apply to one GenerateAIResponseRequest.
#include <expected>
#include <string>
#include <string_view>

#include "ai/providers/requests.hpp"

namespace folionest::providers {

// The usage feature a request is reported under (request log, envelope).
std::string resolve_usage_feature(const GenerateAIResponseRequest& request);

// 0 developmental-editor, 1 character-psychologist, 2 continuity-editor,
// 3 worldbuilding-auditor, 4 first-time-reader, 5 writing-coach; an absent or
// unknown id is 0.
int resolve_persona_index(const GenerateAIResponseRequest& request);
inline constexpr int kFirstTimeReader = 4;

// The trimmed mode when it is one of the eight review modes, else
// "Choose a valid AI review mode.".
std::expected<std::string, std::string> validate_review_mode(std::string_view mode);

}  // namespace folionest::providers
