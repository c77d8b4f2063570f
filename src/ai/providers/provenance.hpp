#pragma once
// The provenance log `.folionest/ai/provenance.jsonl`: one record per AI
// answer the writer may keep. Write-only for the back end.
#include <expected>
#include <filesystem>
#include <string>

#include "core/json.hpp"

namespace folionest::providers {

inline constexpr const char* kPromptTemplateVersion = "ai-prompts-v1";

// "ai_" + milliseconds since the epoch, strictly increasing within the process
// (a second id in the same millisecond takes the next number).
std::string new_provenance_id();

// Sets `id` and `createdAt`, appends the record (keys in byte order) and
// answers the id; the error is the system's text.
std::expected<std::string, std::string> append_provenance_record(const std::filesystem::path& projectFolder,
                                                                 Json record);

}  // namespace folionest::providers
