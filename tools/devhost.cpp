// Developer tool: serves the embedded front end and the real dispatch over HTTP
// on 127.0.0.1, for headless browser tests of the page against the back end.
//   folionest-devhost [--updater-endpoint URL] [--updater-pubkey KEY]
//                     [--public-env NAME=VALUE]... [--browser]
//                         prints "http://127.0.0.1:PORT/?token=TOKEN"
// POST /ipc/NAME (X-Folionest-Token) runs a command or plugin call;
// GET /events?token= streams every event; POST /test/dialog-answers queues the
// answers of native dialogs; POST /test/emit {"event", "payload"} sends an event
// to the page as the back end would; GET /asset/PATH?token= serves a file
// as the window's asset:// scheme does. Without --updater-endpoint the update check
// finds nothing and asks no server. --public-env (repeatable) answers
// /_app/env.js with the page's public settings; names start with "PUBLIC_".
// --browser serves the page without the internals object, at any address, as
// a plain browser would load it. Not part of the app.
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <future>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include <httplib.h>
#include <sodium.h>

#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/user_folders.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"

using namespace folionest;

namespace {

struct Subscriber {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> queue;
};

std::mutex g_subscribersMutex;
std::list<std::shared_ptr<Subscriber>> g_subscribers;

std::mutex g_dialogMutex;
std::deque<OrderedJson> g_dialogAnswers;

// Synchronous commands run one at a time, as on the app's main thread.
std::mutex g_mainThread;

void broadcast(const std::string& event, const OrderedJson& payload) {
    std::string frame = "event: message\ndata: " +
                        core::to_compact_json(OrderedJson{{"event", event}, {"payload", payload}}) + "\n\n";
    std::lock_guard lock(g_subscribersMutex);
    for (auto& s : g_subscribers) {
        std::lock_guard l(s->mutex);
        s->queue.push_back(frame);
        s->ready.notify_one();
    }
}

// One thread a connection, reused while idle: an open event stream holds its
// connection for as long as the page lives, so a fixed pool would run dry.
class ConnectionThreads : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(fn));
        // A thread woken for a task still counts as idle until it takes it:
        // only a task beyond the idle threads' count is sure of one.
        if (tasks_.size() > static_cast<std::size_t>(idle_)) {
            ++threads_;
            std::thread([this] { work(); }).detach();
        } else {
            ready_.notify_one();
        }
    }
    void shutdown() override {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        ready_.notify_all();
        done_.wait(lock, [&] { return threads_ == 0; });
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            bool woken = ready_.wait_for(lock, std::chrono::seconds(30), [&] { return stopping_ || !tasks_.empty(); });
            --idle_;
            if (!woken || tasks_.empty()) break;
            auto fn = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
        --threads_;
        done_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable ready_, done_;
    std::deque<std::function<void()>> tasks_;
    int idle_ = 0, threads_ = 0;
    bool stopping_ = false;
};

constexpr std::size_t kBodyLimit = std::size_t{64} << 20;

// A handler whose body is read here, so the cap holds for a chunked body too
// (the server's own limit counts a Content-Length only).
httplib::Server::HandlerWithContentReader capped(httplib::Server::Handler handler) {
    return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool read = reader([&](const char* data, std::size_t length) {
            if (body.size() + length > kBodyLimit) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge || !read) {
            res.status = tooLarge ? 413 : 400;
            res.set_header("Connection", "close");
            const char* sentence = tooLarge ? "The request body is larger than 64 MiB." : "The request body could not be read.";
            res.set_content(core::to_compact_json(OrderedJson(sentence)), "application/json");
            return;
        }
        // The handlers read the body as the server would have handed it over.
        const_cast<httplib::Request&>(req).body = std::move(body);
        handler(req, res);
    };
}

std::uint64_t declared_length(const httplib::Request& req) {
    std::string text = req.get_header_value("Content-Length");
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

bool token_ok(const std::string& expected, const std::string& given) {
    return given.size() == expected.size() && sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::string internals_for_http(const shell::AppContext& ctx, const std::string& token) {
    // The same internals object as in the app, carried over fetch and an event stream.
    // A call made as the page unloads (the pending save) outlives the page with keepalive, which
    // the browser allows for small bodies only.
    std::string post =
        "const msg = JSON.parse(m); const body = JSON.stringify(msg.args);"
        "fetch('/ipc/' + encodeURIComponent(msg.cmd), {method: 'POST', headers: {'Content-Type': 'application/json', "
        "'X-Folionest-Token': token}, body: body, keepalive: new TextEncoder().encode(body).length < 60000})"
        ".then(async (r) => { const text = await r.text(); let value; try { value = JSON.parse(text); } catch (_) "
        "{ value = text; } window.__FOLIONEST_INTERNALS__.__answer(msg.id, r.status === 200, value); })"
        ".catch((e) => window.__FOLIONEST_INTERNALS__.__answer(msg.id, false, String(e)));";
    // Files load from the host's /asset/ route, as the window's asset:// scheme serves them.
    std::string script = shell::internals_script(
        ctx, token, post, "'/asset/' + encodeURIComponent(path) + '?token=' + encodeURIComponent(token)");
    script += "(function(){ const es = new EventSource('/events?token=' + encodeURIComponent(" +
              core::to_compact_json(OrderedJson(token)) +
              ")); es.onmessage = (e) => { const m = JSON.parse(e.data); "
              "window.__FOLIONEST_INTERNALS__.__event(m.event, m.payload); }; })();\n";
    return script;
}

std::string picture_mime_type(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".webp") return "image/webp";
    if (ext == ".gif") return "image/gif";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".pdf") return "application/pdf";
    return "application/octet-stream";
}

// "NAME=VALUE" of --public-env: the page reads these from its public settings module.
std::optional<std::pair<std::string, std::string>> public_setting(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string name(text.substr(0, eq));
    std::string value(text.substr(eq + 1));
    if (!name.starts_with("PUBLIC_") || name.size() == 7) return std::nullopt;
    for (char c : name)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return std::nullopt;
    if (!core::is_valid_utf8(value)) return std::nullopt;
    return std::pair{std::move(name), std::move(value)};
}

}  // namespace

int main(int argc, char** argv) {
    core::enable_test_build();
    std::optional<std::string> updaterEndpoint, updaterPubkey;
    OrderedJson publicEnv = OrderedJson::object();
    bool browserMode = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if ((arg == "--updater-endpoint" || arg == "--updater-pubkey") && i + 1 < argc) {
            (arg == "--updater-endpoint" ? updaterEndpoint : updaterPubkey) = argv[++i];
            continue;
        }
        if (arg == "--public-env" && i + 1 < argc) {
            if (auto setting = public_setting(argv[++i])) {
                publicEnv[setting->first] = setting->second;
                continue;
            }
            std::cerr << "--public-env takes NAME=VALUE with a NAME of capitals, digits and \"_\" that starts with "
                         "\"PUBLIC_\", and a VALUE in UTF-8.\n";
            return 2;
        }
        if (arg == "--browser") {
            browserMode = true;
            continue;
        }
        std::cerr << "Usage: folionest-devhost [--updater-endpoint URL] [--updater-pubkey KEY] "
                     "[--public-env NAME=VALUE]... [--browser]\n";
        return 2;
    }
    auto ctxResult = shell::build_app_context(shell::embedded_front_end());
    if (!ctxResult) {
        std::cerr << ctxResult.error() << "\n";
        return 101;
    }
    static shell::AppContext ctx = std::move(*ctxResult);
    // A test host never asks the real release server.
    ctx.updater.endpoints.clear();
    if (updaterEndpoint) ctx.updater.endpoints.push_back(*updaterEndpoint);
    if (updaterPubkey) ctx.updater.pubkey = *updaterPubkey;
    const std::string token = shell::random_token();

    // A stream whose page went away fails its next write instead of ending the host.
    std::signal(SIGPIPE, SIG_IGN);
    httplib::Server server;
    if (!server.is_valid()) return 1;
    server.new_task_queue = [] { return new ConnectionThreads(); };
    server.set_payload_max_length(kBodyLimit);
    // An answer is written as headers, then body: with Nagle's algorithm the body waited for the
    // page's delayed acknowledgement, 40 ms on every other call.
    server.set_tcp_nodelay(true);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        std::cerr << "Could not listen on 127.0.0.1.\n";
        return 1;
    }
    ctx.origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string host = "127.0.0.1:" + std::to_string(port);

    auto app = std::make_shared<core::ApplicationHandle>();
    app->appConfigDir = core::app_config_dir();
    app->emit = broadcast;
    static shell::Bridge bridge;
    bridge.ctx = &ctx;
    bridge.app = app;
    bridge.ops.dialog = [](const std::string&, const Json&, std::function<void(OrderedJson)> done) {
        OrderedJson answer = nullptr;  // an empty queue is a cancelled dialog
        {
            std::lock_guard lock(g_dialogMutex);
            if (!g_dialogAnswers.empty()) {
                answer = std::move(g_dialogAnswers.front());
                g_dialogAnswers.pop_front();
            }
        }
        done(answer);
    };
    // A test host opens nothing on the machine and never ends on the page's word.
    bridge.ops.openUrl = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    bridge.ops.reveal = [](const std::string&) -> std::expected<void, std::string> { return {}; };
    bridge.ops.exit = [](int) {};
    bridge.ops.restart = [] {};
    bridge.ops.setFullscreen = [](bool) {};

    const std::string internals = internals_for_http(ctx, token);

    // Runs on the request line and headers, before any body is read: another
    // Host (a rebinding name), another page's Origin or a missing token ends here.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        auto refuse = [&](int status, const std::string& sentence) {
            res.status = status;
            res.set_header("Connection", "close");
            res.set_content(core::to_compact_json(OrderedJson(sentence)), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (req.get_header_value("Host") != host) return refuse(421, "The test host answers only " + host + ".");
        // Over loopback, compressing costs more than it saves: brotli at its default level took
        // 85 ms for a 57 KB tree listing. The request is the server's own, not a constant.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        const bool call = req.path.starts_with("/ipc/") || req.path.starts_with("/test/");
        if (call && req.has_header("Origin") && req.get_header_value("Origin") != ctx.origin)
            return refuse(403, "The test host answers only its own page.");
        if (call && !token_ok(token, req.get_header_value("X-Folionest-Token")))
            return refuse(401, "The test host token is missing or wrong.");
        if (req.path == "/events" && !token_ok(token, req.get_param_value("token")))
            return refuse(401, "The test host token is missing or wrong.");
        if (call && declared_length(req) > kBodyLimit)
            return refuse(413, "The request body is larger than 64 MiB.");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/ipc/(.+))", capped([&](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok(token, req.get_header_value("X-Folionest-Token"))) {
            res.status = 401;
            res.set_content("\"The test host token is missing or wrong.\"", "application/json");
            return;
        }
        std::string name = shell::percent_decode(req.matches[1].str());
        // Bodies run to 64 MiB: the depth is watched while parsing, in one
        // pass, and values below the bound are never built.
        bool too_deep = false;
        const auto bounded = [&too_deep](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (static_cast<std::size_t>(depth) + (opens ? 1 : 0) <= core::kMaxJsonDepth) return true;
            too_deep = true;
            return false;
        };
        Json args = req.body.empty() ? Json::object() : Json::parse(req.body, bounded, false);
        if (too_deep || args.is_discarded()) {
            res.status = 422;
            const char* sentence = too_deep ? core::kJsonTooDeepMessage : "The arguments are not valid JSON.";
            res.set_content(core::to_compact_json(OrderedJson(sentence)), "application/json");
            return;
        }
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        core::AnswerChannel answer([promise](bool ok, const std::string& json) { promise->set_value({ok, json}); });
        if (name == "plugin:updater|check" && ctx.updater.endpoints.empty()) {
            answer.resolve(nullptr);
        } else {
            std::lock_guard lock(g_mainThread);
            shell::route_call(bridge, name, std::move(args), ctx.window.label, answer);
        }
        auto [ok, json] = future.get();
        res.status = ok ? 200 : 422;
        res.set_content(json, "application/json");
    }));

    server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok(token, req.get_param_value("token"))) {
            res.status = 401;
            return;
        }
        auto sub = std::make_shared<Subscriber>();
        {
            std::lock_guard lock(g_subscribersMutex);
            g_subscribers.push_back(sub);
        }
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [sub, first = true](size_t, httplib::DataSink& sink) mutable {
                if (first) {
                    first = false;
                    const std::string hello = ": connected\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                std::unique_lock lock(sub->mutex);
                // A ping each quiet second: writing is how a closed stream shows.
                if (!sub->ready.wait_for(lock, std::chrono::seconds(1), [&] { return !sub->queue.empty(); })) {
                    const std::string ping = ": ping\n\n";
                    return sink.write(ping.data(), ping.size());
                }
                while (!sub->queue.empty()) {
                    std::string frame = std::move(sub->queue.front());
                    sub->queue.pop_front();
                    if (!sink.write(frame.data(), frame.size())) return false;
                }
                return true;
            },
            [sub](bool) {
                std::lock_guard lock(g_subscribersMutex);
                g_subscribers.remove(sub);
            });
    });

    server.Post("/test/dialog-answers", capped([&](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok(token, req.get_header_value("X-Folionest-Token"))) {
            res.status = 401;
            return;
        }
        std::optional<Json> body = core::parse_json_bounded(req.body);
        if (!body) {
            res.status = 422;
            res.set_content(core::to_compact_json(OrderedJson("The dialog answers are not valid JSON.")), "application/json");
            return;
        }
        std::lock_guard lock(g_dialogMutex);
        if (body->is_array())
            for (const auto& a : *body) g_dialogAnswers.push_back(OrderedJson::parse(a.dump()));
        else
            g_dialogAnswers.push_back(OrderedJson::parse(body->dump()));
        res.status = 204;
    }));

    server.Post("/test/emit", capped([&](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok(token, req.get_header_value("X-Folionest-Token"))) {
            res.status = 401;
            return;
        }
        // Ordered, so the page sees the payload's keys as the test wrote them.
        OrderedJson body = core::parse_ordered_json_bounded(req.body).value_or(OrderedJson());
        if (!body.is_object() || !body.contains("event") || !body["event"].is_string() ||
            body["event"].get<std::string>().empty()) {
            res.status = 422;
            res.set_content(core::to_compact_json(OrderedJson("The event needs a name in \"event\".")), "application/json");
            return;
        }
        broadcast(body["event"].get<std::string>(),
                  body.contains("payload") ? body["payload"] : OrderedJson(nullptr));
        res.status = 204;
    }));

    // GET /asset/<encoded absolute path>?token=: through the same check as the window's
    // asset:// scheme.
    server.Get(R"(/asset/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        if (!token_ok(token, req.get_param_value("token"))) {
            res.status = 401;
            return;
        }
        // The raw target, so the path is decoded once, by the check itself.
        std::string raw = req.target.substr(std::string_view("/asset").size());
        if (auto q = raw.find('?'); q != std::string::npos) raw.resize(q);
        auto file = shell::local_asset_file(raw);
        if (!file) {
            res.status = 404;
            return;
        }
        std::ifstream in(*file, std::ios::binary);
        std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        res.set_header("Cache-Control", "no-store");
        res.set_content(body, picture_mime_type(*file).c_str());
    });

    // The page's public settings as the test asks for them; the built ones are empty.
    if (!publicEnv.empty()) {
        const std::string envModule = "export const env=" + core::to_compact_json(publicEnv) + ";\n";
        server.Get("/_app/env.js", [envModule](const httplib::Request&, httplib::Response& res) {
            res.set_header("Cache-Control", "no-store");
            res.set_content(envModule, "text/javascript");
        });
    }

    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        auto asset = shell::serve_asset(shell::embedded_front_end(), req.path);
        if (!asset) {
            res.status = 404;
            return;
        }
        if (asset->mimeType == "text/html" && browserMode) {
            // A plain browser's page: no internals, so no token to guard.
            res.set_header("Cache-Control", "no-store");
        } else if (asset->mimeType == "text/html") {
            // The page carries the token: only the tokenised address gets it.
            if (!token_ok(token, req.get_param_value("token"))) {
                res.status = 401;
                res.set_content("The test host token is missing or wrong.", "text/plain");
                return;
            }
            // The page learns it runs native before any of its own scripts.
            std::string tag = "<script>" + internals + "</script>";
            auto head = asset->body.find("<head>");
            if (head != std::string::npos) asset->body.insert(head + 6, tag);
            else asset->body.insert(0, tag);
            res.set_header("Cache-Control", "no-store");
        }
        res.set_content(asset->body, asset->mimeType.c_str());
    });

    std::cout << "http://127.0.0.1:" << port << "/?token=" << token << std::endl;
    server.listen_after_bind();
    return 0;
}
