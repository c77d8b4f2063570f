#pragma once
// The managed AI service's image endpoint "/v1/ai/images". No request log
// line, usage record or progress event; a trace only for a failed call.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/providers/gateway.hpp"

namespace folionest::providers {

// The envelope of one image request (never holds the token).
Json managed_image_envelope(std::vector<Json> images, const std::string& feature,
                            const std::filesystem::path& projectFolder, const std::string& endpoint,
                            const Json& body, const std::optional<std::string>& documentId);

// `credentials` were already checked by the caller (sign_in_required_error).
std::expected<ManagedAIRawResponse, ProviderCallError> request_managed_image(
    std::vector<Json> images, const ManagedAICredentials& credentials, const std::string& feature,
    const std::filesystem::path& projectFolder, const std::string& endpoint, const Json& body,
    const std::optional<std::string>& documentId);

}  // namespace folionest::providers
