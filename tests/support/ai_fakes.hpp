#pragma once
// Loopback fakes of the AI services for tests: the managed gateway
// (POST /v1/ai/responses/raw and /v1/ai/images, bearer token checked) and a
// local Ollama server (POST {base}/chat, one JSON reply). Each records what it
// received and plays scripted replies; with nothing scripted the gateway
// answers a plain text reply and Ollama a short message. Scripts may play a
// hostile service too: bodies streamed far past any real size, nesting deep
// enough to overflow a recursive reader, replies that quote the secret back.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::testing {

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    // Sends the head, then cuts the connection before the body.
    bool drop = false;
    // Holds the request until release() is called.
    bool hang = false;
    // Streams `body` and then spaces up to this many bytes, never holding them
    // whole; `chunked` announces no length, so only the reader's own limit stops it.
    std::size_t streamBytes = 0;
    bool chunked = false;
    // Sends the head and `body`, then nothing more until release() (a stalled service).
    bool stall = false;
    // Waits this long before the head.
    std::chrono::milliseconds headDelay{0};
    // Sends the head, then `body` one byte at a time, one every this long
    // (a reply that trickles in: never silent, never done).
    std::chrono::milliseconds dripEvery{0};
    // Extra reply headers ("Retry-After", ...).
    std::vector<std::pair<std::string, std::string>> headers = {};
};

// `depth` open brackets after `prefix` and nothing closed: a reader must refuse
// it before it would recurse that deep.
inline std::string nested_arrays(const std::string& prefix, std::size_t depth) {
    return prefix + std::string(depth, '[');
}

struct ReceivedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    Json json() const { return Json::parse(body); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

class ScriptedHttpFake {
public:
    ScriptedHttpFake() {
        server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    }
    ~ScriptedHttpFake() {
        release();
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    ScriptedHttpFake(const ScriptedHttpFake&) = delete;
    ScriptedHttpFake& operator=(const ScriptedHttpFake&) = delete;

    void script(ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(reply));
    }
    void script_json(const Json& body, int status = 200) { script({status, body.dump()}); }

    std::vector<ReceivedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t request_count() const {
        std::lock_guard lock(mutex_);
        return received_.size();
    }
    // Wakes every held request (they answer 503).
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::size_t hanging() const {
        std::lock_guard lock(mutex_);
        return hanging_;
    }
    int port() const { return port_; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

protected:
    void start() {
        server_.set_tcp_nodelay(true);  // no 40 ms wait for the client's delayed acknowledgement
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void route(const std::string& path) {
        server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    }
    void route_get(const std::string& path) {
        server_.Get(path, [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    }
    virtual bool authorized(const httplib::Request&) const { return true; }
    virtual ScriptedReply default_reply(const std::string& path) const = 0;

private:
    void serve(const httplib::Request& req, httplib::Response& res) {
        ScriptedReply reply;
        {
            std::unique_lock lock(mutex_);
            received_.push_back({req.method, req.path, req.headers, req.body});
            if (!script_.empty()) {
                reply = std::move(script_.front());
                script_.pop_front();
            } else {
                reply = default_reply(req.path);
            }
            if (reply.hang) {
                ++hanging_;
                cv_.wait(lock, [this] { return released_; });
                --hanging_;
                res.status = 503;
                return;
            }
        }
        if (!authorized(req)) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"The access token was refused."}})", "application/json");
            return;
        }
        if (reply.headDelay.count() > 0) std::this_thread::sleep_for(reply.headDelay);
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name, value);
        if (reply.drop) {
            res.set_content_provider(100, reply.contentType,
                                     [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        if (reply.streamBytes > 0) {
            stream(res, std::move(reply));
            return;
        }
        if (reply.dripEvery.count() > 0) {
            res.set_chunked_content_provider(
                reply.contentType,
                [this, part = std::move(reply.body), every = reply.dripEvery](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= part.size()) {
                        sink.done();
                        return true;
                    }
                    std::unique_lock lock(mutex_);
                    if (cv_.wait_for(lock, every, [this] { return released_; })) return false;
                    lock.unlock();
                    return sink.write(part.data() + offset, 1);
                });
            return;
        }
        if (reply.stall) {
            res.set_chunked_content_provider(
                reply.contentType, [this, part = std::move(reply.body)](std::size_t offset, httplib::DataSink& sink) {
                    if (offset == 0) return sink.write(part.data(), part.size());
                    std::unique_lock lock(mutex_);
                    cv_.wait(lock, [this] { return released_; });
                    return false;
                });
            return;
        }
        res.set_content(reply.body, reply.contentType);
    }

    static void stream(httplib::Response& res, ScriptedReply reply) {
        const std::size_t total = std::max(reply.streamBytes, reply.body.size());
        auto fill = [head = std::move(reply.body), total](std::size_t offset, httplib::DataSink& sink) {
            static const std::string spaces(64 * 1024, ' ');
            if (offset >= total) return false;
            if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
            return sink.write(spaces.data(), std::min(spaces.size(), total - offset));
        };
        if (!reply.chunked) {
            res.set_content_provider(total, reply.contentType,
                                     [fill](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return fill(offset, sink);
                                     });
            return;
        }
        res.set_chunked_content_provider(reply.contentType, [fill, total](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= total) {
                sink.done();
                return true;
            }
            return fill(offset, sink);
        });
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::size_t hanging_ = 0;
    std::deque<ScriptedReply> script_;
    std::vector<ReceivedRequest> received_;
};

// A gateway reply wrapping one Responses reply.
inline Json managed_reply(const std::string& id, const Json& response) {
    return Json{{"id", id},
                {"response", response},
                {"usage", {{"inputTokens", 10}, {"outputTokens", 5}, {"cachedInputTokens", 0}}}};
}
// A Responses reply holding text (and optionally function calls after it).
inline Json text_response(const std::string& responseId, const std::string& text, const Json& calls = Json::array()) {
    Json output = Json::array();
    output.push_back({{"type", "message"}, {"content", Json::array({{{"type", "output_text"}, {"text", text}}})}});
    for (const auto& c : calls) output.push_back(c);
    return Json{{"id", responseId}, {"output", output}};
}
inline Json function_call_item(const std::string& callId, const std::string& name, const std::string& arguments = "{}") {
    return Json{{"type", "function_call"}, {"call_id", callId}, {"name", name}, {"arguments", arguments}};
}
// `count` calls of one tool ("c1", "c2", ...), as a model that ignores the
// request for one call at a time would send them.
inline Json repeated_calls(std::size_t count, const std::string& name, const std::string& arguments = "{}") {
    Json calls = Json::array();
    for (std::size_t i = 1; i <= count; ++i) calls.push_back(function_call_item("c" + std::to_string(i), name, arguments));
    return calls;
}

class GatewayFake : public ScriptedHttpFake {
public:
    explicit GatewayFake(std::string token = "tok-123") : token_(std::move(token)) {
        route("/v1/ai/responses/raw");
        route("/v1/ai/images");
        start();
    }
    const std::string& token() const { return token_; }
    void script_managed(const std::string& id, const Json& response) { script_json(managed_reply(id, response)); }

protected:
    bool authorized(const httplib::Request& req) const override {
        auto it = req.headers.find("Authorization");
        return it != req.headers.end() && it->second == "Bearer " + token_;
    }
    ScriptedReply default_reply(const std::string& path) const override {
        if (path == "/v1/ai/images") return {200, managed_reply("img_1", Json{{"data", Json::array()}}).dump()};
        return {200, managed_reply("gw_default", text_response("resp_default", "Default answer.")).dump()};
    }

private:
    std::string token_;
};

class OllamaFake : public ScriptedHttpFake {
public:
    OllamaFake() {
        route("/api/chat");
        route_get("/api/tags");
        start();
    }
    std::string base() const { return origin() + "/api"; }

protected:
    ScriptedReply default_reply(const std::string&) const override {
        return {200, R"({"model":"llama3.2","message":{"role":"assistant","content":"  Local answer.\n"},"done":true})"};
    }
};

// OpenAI's public API as the key's own calls reach it: POST /v1/responses and
// GET /v1/models, the bearer key checked.
class OpenAiFake : public ScriptedHttpFake {
public:
    explicit OpenAiFake(std::string key = "sk-test-123") : key_(std::move(key)) {
        route("/v1/responses");
        route_get("/v1/models");
        start();
    }
    const std::string& key() const { return key_; }

protected:
    bool authorized(const httplib::Request& req) const override {
        auto it = req.headers.find("Authorization");
        return it != req.headers.end() && it->second == "Bearer " + key_;
    }
    ScriptedReply default_reply(const std::string& path) const override {
        if (path == "/v1/models") return {200, R"({"object":"list","data":[{"id":"gpt-5.5"}]})"};
        return {200, text_response("resp_test", "OK").dump()};
    }

private:
    std::string key_;
};

// An address where nothing listens: a bound socket that was closed again.
inline std::string closed_port_origin() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

// Collects every event the back end sends through the application handle.
class EventRecorder {
public:
    std::shared_ptr<core::ApplicationHandle> handle() {
        auto app = std::make_shared<core::ApplicationHandle>();
        app->emit = [this](const std::string& event, const OrderedJson& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(event, payload);
        };
        return app;
    }
    std::vector<std::pair<std::string, OrderedJson>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, OrderedJson>> events_;
};

}  // namespace folionest::testing
