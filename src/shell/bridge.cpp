/*
 * Turns the texts a page posts into calls, and builds the scripts and arguments that carry answers
 * and events back. Parsing, the sender check and routing are separate steps: names starting with
 * "plugin:" pass the permission check and then a chain of comparisons, while other names go to the
 * command dispatcher. Short plugin calls answer before they return; update checks and installs run
 * as tasks holding their own copy of the answer channel. The only state calls share is the last
 * offered update, so a check has to find one before an install can start. In the page, each answer
 * meets its promise by id.
 */
#include "shell/bridge.hpp"

#include <filesystem>
#include <mutex>

#include <sodium.h>

#include "commands/dispatch.hpp"
#include "core/answer.hpp"
#include "core/json.hpp"
#include "core/worker_pool.hpp"
#include "shell/updater.hpp"

namespace folionest::shell {

namespace {

// The update found by the last check, which download_and_install acts on.
std::mutex g_updateMutex;
// Written by check tasks and read by install calls, so hold g_updateMutex for either.
std::optional<UpdateInfo> g_offeredUpdate;

// Looks at the top level first, then inside "options", so {"url": u} and {"options": {"url": u}}
// read the same. A top-level key wins even when its value is null or of the wrong type. The
// pointer refers into args and is valid only as long as args is.
const Json* member(const Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(std::string(key));
    if (it != args.end()) return &*it;
    auto options = args.find("options");
    if (options != args.end() && options->is_object()) {
        auto inner = options->find(std::string(key));
        if (inner != options->end()) return &*inner;
    }
    return nullptr;
}

// A missing key and a value of another type both give nothing, so callers need a single test.
std::optional<std::string> string_member(const Json& args, std::string_view key) {
    const Json* v = member(args, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// An absent date or body is written as null rather than left out, so the page finds the same keys
// in every record.
OrderedJson update_record(const UpdateInfo& info) {
    OrderedJson out = OrderedJson::object();
    out["version"] = info.version;
    out["currentVersion"] = info.currentVersion;
    out["date"] = info.date ? OrderedJson(*info.date) : OrderedJson(nullptr);
    out["body"] = info.body ? OrderedJson(*info.body) : OrderedJson(nullptr);
    return out;
}

// JSON quoting and escaping make the text a script literal: a"b becomes "a\"b".
std::string js_string(const std::string& text) { return core::to_compact_json(OrderedJson(text)); }

}  // namespace

// An answer needs an id to go to, so a message without a usable id and command is an error here.
// The other members are optional: a token that is missing or not a string stays empty, and
// is_trusted_sender then refuses it.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
    // Too deep a text keeps only the message's own top-level members, so the
    // call can still be answered with the refusal.
    const bool too_deep = core::json_nesting_exceeds(text);
    // The callback returns false for each object or array opening below the top one, and the
    // parser drops that value whole. From {"id":7,"cmd":"x","args":{...}} the id and cmd survive
    // and args does not.
    Json value = too_deep ? Json::parse(
                                text,
                                [](int depth, Json::parse_event_t event, Json&) {
                                    return depth == 0 || (event != Json::parse_event_t::object_start &&
                                                          event != Json::parse_event_t::array_start);
                                },
                                false)
                          : Json::parse(text, nullptr, false);
    // Both parses run with exceptions off, so malformed text arrives here as a discarded value. A
    // valid array or bare number is refused too.
    if (value.is_discarded() || !value.is_object()) return std::unexpected("The bridge message is not valid JSON.");
    BridgeMessage m;
    auto id = value.find("id");
    auto cmd = value.find("cmd");
    // An id of -1, 1.5 or "7" fails this test; only a non-negative whole number passes.
    if (id == value.end() || !id->is_number_unsigned() || cmd == value.end() || !cmd->is_string())
        return std::unexpected("The bridge message has no id or command.");
    m.id = id->get<std::uint64_t>();
    m.cmd = cmd->get<std::string>();
    m.argsTooDeep = too_deep;
    // Null args leave the default empty object in place, and so does too deep a text, whatever
    // args held.
    if (auto args = value.find("args"); !too_deep && args != value.end() && !args->is_null()) m.args = *args;
    if (auto token = value.find("token"); token != value.end() && token->is_string()) m.token = token->get<std::string>();
    return m;
}

// The label and origin must match in full: a different path or query on the page's address changes
// nothing, a different port refuses the call.
bool is_trusted_sender(const AppContext& ctx, std::string_view pageUri, std::string_view windowLabel,
                       std::string_view expectedToken, std::string_view token) {
    if (windowLabel != ctx.window.label) return false;
    if (origin_of(pageUri) != ctx.origin) return false;
    // An empty expected token refuses every call, which covers a load for which random_token
    // failed. The lengths must be equal before the comparison below, because it reads the same
    // number of bytes from both.
    if (expectedToken.empty() || token.size() != expectedToken.size()) return false;
    // Takes the same time wherever the first difference lies, so timing does not show how many
    // characters matched.
    return sodium_memcmp(token.data(), expectedToken.data(), token.size()) == 0;
}

// The prefix alone picks the route: a plugin name that is not handled is refused there and never
// tried as a command.
void route_call(const Bridge& bridge, std::string cmd, Json args, std::string_view windowLabel,
                core::AnswerChannel answer) {
    if (cmd.starts_with("plugin:")) {
        // This has to come before the handler, which never sees the window label and so cannot
        // check it.
        if (auto refusal = plugin_call_refusal(*bridge.ctx, cmd, windowLabel)) {
            answer.reject(*refusal);
            return;
        }
        handle_plugin_call(bridge, cmd, args, std::move(answer));
        return;
    }
    commands::CommandCall call;
    call.name = cmd;
    call.args.value = args.is_null() ? Json::object() : std::move(args);
    call.app = bridge.app;
    // Copied, not moved, because a false from the dispatcher still has to be answered here; cmd is
    // copied above for the same reason.
    call.answer = answer;
    if (!commands::dispatch_ipc_command(std::move(call))) answer.reject(commands::command_not_found(cmd));
}

// Each branch answers, or passes the channel to a callback or task, and then returns. Platform
// operations may be unset: an action then rejects, while a query resolves to false or null.
// Arguments are tested before the operation, so bad ones get the same message whatever the
// platform supplies.
void handle_plugin_call(const Bridge& bridge, std::string_view cmd, const Json& args, core::AnswerChannel answer) {
    const AppContext& ctx = *bridge.ctx;
    const PlatformOps& ops = bridge.ops;
    // Captures by reference, so it may be used only before this function returns; callbacks and
    // tasks copy the channel instead.
    auto unavailable = [&] { answer.reject(std::string(cmd) + " is not available here."); };

    if (cmd == "plugin:app|name") return answer.resolve(ctx.package.name);
    if (cmd == "plugin:app|version") return answer.resolve(ctx.package.version);
    if (cmd == "plugin:app|identifier") return answer.resolve(ctx.identifier);

    if (cmd == "plugin:window|set_fullscreen") {
        const Json* v = member(args, "value");
        // "enabled" counts only when "value" is absent; a "value" of the wrong type is refused
        // even beside a valid "enabled".
        if (!v) v = member(args, "enabled");
        if (!v || !v->is_boolean()) return answer.reject("invalid args `value` for command `set_fullscreen`: expected a boolean");
        if (!ops.setFullscreen) return unavailable();
        ops.setFullscreen(v->get<bool>());
        return answer.resolve(nullptr);
    }
    if (cmd == "plugin:window|is_fullscreen") return answer.resolve(ops.isFullscreen ? ops.isFullscreen() : false);
    if (cmd == "plugin:window|is_focused") return answer.resolve(ops.isFocused ? ops.isFocused() : false);

    if (cmd == "plugin:deep-link|get_current") {
        std::vector<std::string> links = ops.currentDeepLinks ? ops.currentDeepLinks() : std::vector<std::string>{};
        if (links.empty()) return answer.resolve(nullptr);
        return answer.resolve(links);
    }

    if (cmd.starts_with("plugin:dialog|")) {
        std::string kind(cmd.substr(std::string_view("plugin:dialog|").size()));
        if (kind != "open" && kind != "save" && kind != "message" && kind != "ask" && kind != "confirm")
            return answer.reject(std::string(cmd) + " not allowed. Permissions associated with this command: none");
        if (!ops.dialog) return unavailable();
        // Both {"options": {"title": t}} and {"title": t} reach the dialog as {"title": t}.
        Json options = args.is_object() && args.contains("options") ? args["options"] : args;
        // The platform may call back after this function has returned, so the callback keeps its
        // own copy of the channel.
        ops.dialog(kind, options, [answer](OrderedJson value) { answer.resolve(value); });
        return;
    }

    if (cmd == "plugin:opener|open_url") {
        auto url = string_member(args, "url");
        if (!url) return answer.reject("invalid args `url` for command `open_url`: expected a string");
        // Checked before the platform is asked, so an address outside the scope never reaches
        // openUrl.
        if (!opener_url_allowed(ctx, *url)) return answer.reject("Not allowed to open url " + *url);
        if (!ops.openUrl) return unavailable();
        auto r = ops.openUrl(*url);
        return r ? answer.resolve(nullptr) : answer.reject(r.error());
    }
    if (cmd == "plugin:opener|open_path") {
        // No path is in the opener's scope: local files and folders never open.
        auto path = string_member(args, "path");
        return answer.reject("Not allowed to open path " + path.value_or(""));
    }
    if (cmd == "plugin:opener|reveal_item_in_dir") {
        std::vector<std::string> paths;
        // "path" and "paths" may come together, the single one going first. List entries that are
        // not strings are passed over.
        if (auto p = string_member(args, "path")) paths.push_back(*p);
        if (const Json* list = member(args, "paths"); list && list->is_array())
            for (const auto& p : *list)
                if (p.is_string()) paths.push_back(p.get<std::string>());
        if (paths.empty()) return answer.reject("invalid args `path` for command `reveal_item_in_dir`: expected a string");
        if (!ops.reveal) return unavailable();
        for (const auto& p : paths) {
            std::error_code ec;
            // A relative path would depend on the working directory, so it is refused. With an
            // error code, a failed lookup reads as false instead of throwing.
            if (!std::filesystem::path(p).is_absolute() || !std::filesystem::exists(p, ec))
                return answer.reject("The file to show does not exist: " + p);
            // Paths are tested and shown in turn, so when the third fails the first two have
            // already been shown.
            if (auto r = ops.reveal(p); !r) return answer.reject(r.error());
        }
        return answer.resolve(nullptr);
    }

    if (cmd == "plugin:process|exit") {
        int code = 0;
        // A missing code, or one that is not a whole number, leaves 0.
        if (const Json* c = member(args, "code"); c && c->is_number_integer()) code = c->get<int>();
        if (!ops.exit) return unavailable();
        // Answered first, since the operation may end the process before a later answer could be
        // sent. The restart below keeps the same order.
        answer.resolve(nullptr);
        ops.exit(code);
        return;
    }
    if (cmd == "plugin:process|restart") {
        if (!ops.restart) return unavailable();
        answer.resolve(nullptr);
        ops.restart();
        return;
    }

    if (cmd == "plugin:updater|check") {
        // The task can outlive this call, so it takes copies of the settings and the version
        // instead of references into the context.
        core::spawn_task([config = ctx.updater, current = ctx.semver, answer] {
            auto result = check_for_update(config, current);
            // A failed check returns before the store and leaves the earlier offer standing; a
            // check that finds nothing overwrites it with an empty one.
            if (!result) return answer.reject(result.error());
            std::lock_guard lock(g_updateMutex);
            g_offeredUpdate = *result;
            if (!*result) return answer.resolve(nullptr);
            answer.resolve(update_record(**result));
        });
        return;
    }
    if (cmd == "plugin:updater|download_and_install") {
        std::optional<UpdateInfo> update;
        {
            // Copying the offer lets the lock go before the download, so a long download does not
            // block a check, and a newer offer does not change the one being installed.
            std::lock_guard lock(g_updateMutex);
            update = g_offeredUpdate;
        }
        if (!update) return answer.reject("No update has been found to install.");
        core::spawn_task([config = ctx.updater, update = *update, app = bridge.app, answer] {
            // Progress travels as events beside the call's own answer, for example
            // {"event":"Progress","data":{"chunkLength":4096}}. Without an app handle or emitter
            // the events are dropped and the install goes on.
            auto send = [&](const char* event, OrderedJson data) {
                if (app && app->emit)
                    app->emit("updater://download-progress", OrderedJson{{"event", event}, {"data", std::move(data)}});
            };
            // The callbacks refer to send in this frame, so they must not be kept beyond the task.
            DownloadEvents events;
            events.started = [&](std::optional<std::uint64_t> length) {
                send("Started", OrderedJson{{"contentLength", length ? OrderedJson(*length) : OrderedJson(nullptr)}});
            };
            events.progress = [&](std::size_t n) { send("Progress", OrderedJson{{"chunkLength", n}}); };
            events.finished = [&] { send("Finished", OrderedJson::object()); };
            auto bytes = download_update(update, config, events);
            if (!bytes) return answer.reject(bytes.error());
            auto installed = install_update(*bytes, self_update_target());
            if (!installed) return answer.reject(installed.error());
            answer.resolve(nullptr);
        });
        return;
    }
    // Reached by a name without a branch above, even a permitted one; the sentence is the one the
    // permission check gives.
    answer.reject(std::string(cmd) + " not allowed. Permissions associated with this command: none");
}

// jsonText must be complete JSON, since the page parses it: a plain text needs its quotes. The id
// travels as decimal text and Number turns it back.
PageCall answer_call(std::uint64_t id, bool ok, std::string jsonText) {
    // The test of i drops the answer when the page has no internals object.
    static constexpr std::string_view resolved =
        "const i = window.__FOLIONEST_INTERNALS__; if (i) i.__answer(Number(id), true, JSON.parse(json));";
    static constexpr std::string_view rejected =
        "const i = window.__FOLIONEST_INTERNALS__; if (i) i.__answer(Number(id), false, JSON.parse(json));";
    return {ok ? resolved : rejected, {{"id", std::to_string(id)}, {"json", std::move(jsonText)}}};
}

// The event name is passed as plain text and used directly as the listener key; only the payload
// is parsed.
PageCall event_call(const std::string& event, const OrderedJson& payload) {
    return {"const i = window.__FOLIONEST_INTERNALS__; if (i) i.__event(event, JSON.parse(json));",
            {{"event", event}, {"json", core::to_compact_json(payload)}}};
}

// The token, label, version and identifier go through js_string because they are data. post and
// fileUrl are pasted in as code, so they must be valid JavaScript using m and path.
std::string internals_script(const AppContext& ctx, std::string_view token, std::string_view post,
                             std::string_view fileUrl) {
    std::string s;
    s += "(function(){\n";
    // Nested frames and a repeated run leave here, before the token is defined.
    s += "if (window !== window.top || window.__FOLIONEST_INTERNALS__) return;\n";
    s += "const token = " + js_string(std::string(token)) + ";\n";
    s += "const deliver = function(m){ " + std::string(post) + " };\n";
    // The first id is a random 32-bit number times 1048576, plus 1: different draws lie at least
    // 1048576 ids apart, and the start stays below 2^52, where numbers are still exact. If deliver
    // throws, the pending entry is removed and the promise rejected, as no answer would come.
    s += R"JS(
// Ids start at random per load: an answer to a call the previous load made
// (a save sent as the page went away) must not settle one of this load's.
let nextId = Math.floor(Math.random() * 4294967296) * 1048576 + 1, nextListener = 1;
const pending = new Map();
const listeners = new Map();
function invoke(cmd, args) {
  return new Promise(function(resolve, reject) {
    const id = nextId++;
    pending.set(id, {resolve: resolve, reject: reject});
    try {
      deliver(JSON.stringify({id: id, cmd: String(cmd), args: args === undefined ? {} : args, token: token}));
    } catch (e) { pending.delete(id); reject(String(e)); }
  });
}
function listen(event, handler) {
  const id = nextListener++;
  if (!listeners.has(event)) listeners.set(event, new Map());
  listeners.get(event).set(id, handler);
  return function unlisten() { const m = listeners.get(event); if (m) m.delete(id); };
}
// Work the page finishes before its window closes (the pending save).
const closeHandlers = new Set();
function onCloseRequested(handler) {
  const entry = {handler: handler};
  closeHandlers.add(entry);
  return function unlisten() { closeHandlers.delete(entry); };
}
const internals = {
  invoke: invoke,
  listen: listen,
  onCloseRequested: onCloseRequested,
)JS";
    s += "  convertFileSrc: function(path) { return " + std::string(fileUrl) + "; },\n";
    // __answer removes the entry before settling it, so a repeated or unknown id does nothing.
    // __closeRequested gives true even when a handler throws or rejects, but waits until all have
    // settled. __event walks a copy of the handlers, so one may unlisten during the event, and one
    // that throws is logged without stopping the rest.
    s += R"JS(  __answer: function(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  },
  __closeRequested: function() {
    return Promise.allSettled(Array.from(closeHandlers, function(e) {
      try { return Promise.resolve(e.handler()); } catch (err) { return Promise.reject(err); }
    })).then(function() { return true; });
  },
  __event: function(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const [id, handler] of Array.from(m.entries())) {
      try { handler({event: event, id: id, payload: payload}); } catch (e) { console.error(e); }
    }
  },
)JS";
    // Freezing is shallow, so each level is frozen by itself; otherwise the label could still be
    // changed.
    s += "  metadata: Object.freeze({currentWindow: Object.freeze({label: " + js_string(ctx.window.label) +
         "}), version: " + js_string(ctx.version) + ", identifier: " + js_string(ctx.identifier) + "})\n";
    s += "};\n";
    // Page scripts can neither replace nor delete the property. Defining it a second time would
    // throw, which the early return at the top prevents.
    s += "Object.defineProperty(window, '__FOLIONEST_INTERNALS__', {value: Object.freeze(internals), writable: false, "
         "configurable: false});\n";
    s += "})();\n";
    return s;
}

// Listens on window in the bubbling phase, so handlers on the page's elements run first and can
// claim the click. Only a left click on a link with target _blank, or with Ctrl or Shift held, is
// taken; ordinary links and other schemes stay with the page. A refusal is swallowed, as nothing
// waits for it.
std::string link_click_script() {
    return R"JS((function(){
if (window !== window.top) return;
window.addEventListener('click', function(e) {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const a = e.target && e.target.closest ? e.target.closest('a') : null;
  if (!a || !a.href) return;
  if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  let url;
  try { url = new URL(a.href, window.location.href); } catch (_) { return; }
  if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
  e.preventDefault();
  const internals = window.__FOLIONEST_INTERNALS__;
  if (internals) internals.invoke('plugin:opener|open_url', {url: url.href}).catch(function(){});
});
})();
)JS";
}

std::string random_token() {
    // A repeated sodium_init returns 1, not an error, so only a negative result counts as failure.
    if (sodium_init() < 0) return {};
    unsigned char bytes[24];
    randombytes_buf(bytes, sizeof bytes);
    // 24 bytes give 48 hex digits, plus one place for the terminating zero that sodium_bin2hex
    // writes.
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

}  // namespace folionest::shell
