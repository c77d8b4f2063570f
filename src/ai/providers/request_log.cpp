#include "ai/providers/request_log.hpp"

#include "ai/providers/jsonl.hpp"
#include "ai/providers/traces.hpp"
#include "core/identifiers.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "project/folders.hpp"
#include "project/metadata_paths.hpp"
#include "shell/app_log.hpp"

namespace folionest::providers {

std::optional<std::string> append_provider_request_log(const std::optional<std::string>& projectFolder,
                                                       const std::string& operationId, const std::string& feature,
                                                       const std::string& stage, const std::string& url,
                                                       const Json& envelope,
                                                       std::optional<std::uint16_t> responseStatus,
                                                       const ReplyBody* reply,
                                                       const std::optional<std::string>& error,
                                                       std::uint64_t durationMs) {
    if (!projectFolder) return std::nullopt;
    try {
        const std::filesystem::path project(*projectFolder);
        const std::string id = shell::new_log_id();
        Json line = Json::object();
        line["createdAt"] = core::utc_timestamp_now();
        line["durationMs"] = durationMs;
        line["error"] = error ? Json(*error) : Json(nullptr);
        line["event"] = "ai.provider_request";
        line["feature"] = feature;
        line["id"] = id;
        line["method"] = "POST";
        line["operationId"] = operationId;
        line["requestBody"] = envelope;
        line["requestHeaders"] = Json::array({kJsonContentTypeHeader, kRedactedAuthorizationHeader});
        if (!reply) {
            line["responseBody"] = nullptr;
        } else if (reply->text.size() > kLoggedReplyBytes) {
            std::string excerpt(core::utf8_cut_bytes(reply->text, kLoggedReplyBytes));
            excerpt += "\n... [truncated]";
            line["responseBody"] = std::move(excerpt);
        } else {
            line["responseBody"] = reply->json ? *reply->json : Json(reply->text);
        }
        line["responseStatus"] = responseStatus ? Json(*responseStatus) : Json(nullptr);
        line["stage"] = stage;
        line["url"] = url;
        std::string text = core::to_compact_json(line);
        text += '\n';
        if (!project::append_metadata_log_line(project, "logs/ai-provider-requests.jsonl", text))
            return std::nullopt;
        return id;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace folionest::providers
