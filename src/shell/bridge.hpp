#pragma once
// The page's bridge: calls from the trusted page to commands and plugins,
// answers and events back into it. The window layer (GTK or the devhost)
// supplies the platform operations and the transport.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/answer.hpp"
#include "core/application.hpp"
#include "shell/config.hpp"

namespace folionest::shell {

struct PlatformOps {
    // kind: "open", "save", "message", "ask", "confirm"; done receives the
    // answer (a path, a list, null when cancelled, or a flag).
    std::function<void(const std::string& kind, const Json& options, std::function<void(OrderedJson)> done)> dialog;
    std::function<std::expected<void, std::string>(const std::string& url)> openUrl;
    std::function<std::expected<void, std::string>(const std::string& path)> reveal;
    std::function<void(int code)> exit;
    std::function<void()> restart;
    std::function<void(bool on)> setFullscreen;
    std::function<bool()> isFullscreen;
    std::function<bool()> isFocused;
    std::function<std::vector<std::string>()> currentDeepLinks;
};

struct Bridge {
    const AppContext* ctx = nullptr;
    PlatformOps ops;
    std::shared_ptr<const core::ApplicationHandle> app;
};

struct BridgeMessage {
    std::uint64_t id = 0;
    std::string cmd;
    Json args = Json::object();
    std::string token;
    // The arguments nested deeper than kMaxJsonDepth and were not kept; the
    // call is answered with the refusal.
    bool argsTooDeep = false;
};

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// Only the main window's top-level page at the front end's own origin, holding
// the token of its current load, may call.
bool is_trusted_sender(const AppContext& ctx, std::string_view pageUri, std::string_view windowLabel,
                       std::string_view expectedToken, std::string_view token);

// Runs one call: "plugin:NAME|cmd" goes to the plugins (refused unless the
// permission set allows it), any other name to the command dispatch; a name
// that neither takes gets "Command {name} not found". Answers exactly once.
void route_call(const Bridge& bridge, std::string cmd, Json args, std::string_view windowLabel,
                core::AnswerChannel answer);

void handle_plugin_call(const Bridge& bridge, std::string_view cmd, const Json& args, core::AnswerChannel answer);

// A call into the page: a fixed function body and the texts it is given as named
// arguments. Values travel as JSON text for the page to parse, never as script
// source: the web process kept about 2 MB for each long book's listing evaluated
// as a program, and an object literal reads a "__proto__" key as the prototype.
struct PageCall {
    std::string_view body;
    std::vector<std::pair<std::string_view, std::string>> args;
};
PageCall answer_call(std::uint64_t id, bool ok, std::string jsonText);
PageCall event_call(const std::string& event, const OrderedJson& payload);

// The internals object, defined once per load in the top frame. `post` is a
// JavaScript expression of one argument `m` (the message text) that delivers it;
// `fileUrl` one of `path` (an absolute file path) that gives the address to load it from.
std::string internals_script(const AppContext& ctx, std::string_view token, std::string_view post,
                             std::string_view fileUrl = R"("asset://localhost/" + encodeURIComponent(path))");

// Takes over link clicks the system's handler should open.
std::string link_click_script();

// A fresh random token (hex).
std::string random_token();

}  // namespace folionest::shell
