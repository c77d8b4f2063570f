// The browser test host's contract.
#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "shell/assets.hpp"
#include "shell/child_process.hpp"

using namespace folionest::testing;
using namespace std::chrono_literals;

namespace {

struct Devhost {
    Child child;
    std::string url, token;
    int port = 0;
    explicit Devhost(std::vector<std::string> args = {}) : child(start(std::move(args))) {
        child.read_until([](const std::string& b) { return b.find('\n') != std::string::npos; }, 20s);
        url = child.buffer.substr(0, child.buffer.find('\n'));
        auto t = url.find("?token=");
        if (t != std::string::npos) token = url.substr(t + 7);
        auto colon = url.rfind(':', url.find("/?"));
        if (url.starts_with("http://") && colon != std::string::npos) port = std::stoi(url.substr(colon + 1));
    }
    static Child start(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(FOLIONEST_BINARY_DIR) + "/folionest-devhost");
        return Child::start(args);
    }
    httplib::Result post(const std::string& path, const std::string& body, const std::string& tok) {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(30, 0);
        httplib::Headers h;
        if (!tok.empty()) h.emplace("X-Folionest-Token", tok);
        return c.Post(path.c_str(), h, body, "application/json");
    }
};

}  // namespace

TEST(Devhost, PrintsItsAddressAndServesThePageInNativeMode) {
    Devhost host;
    ASSERT_TRUE(host.url.starts_with("http://127.0.0.1:")) << host.child.buffer;
    EXPECT_EQ(host.token.size(), 48u);
    httplib::Client c("127.0.0.1", host.port);
    auto page = c.Get(("/?token=" + host.token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Folionest</title>"), std::string::npos);
    EXPECT_NE(page->body.find("__FOLIONEST_INTERNALS__"), std::string::npos);
    EXPECT_NE(page->body.find(host.token), std::string::npos);
    auto route = c.Get("/books/any/client/route");
    ASSERT_TRUE(route);
    EXPECT_NE(route->body.find("<title>Folionest</title>"), std::string::npos);
    // Any script of the embedded page, built or fallback.
    const auto& table = folionest::shell::embedded_front_end();
    auto js = std::find_if(table.assets.begin(), table.assets.end(), [](const auto& a) { return a.path.ends_with(".js"); });
    ASSERT_NE(js, table.assets.end());
    auto script = c.Get(std::string(js->path).c_str());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST(Devhost, IpcNeedsTheTokenAndAnswersResultsAndErrors) {
    Devhost host;
    for (const std::string& bad : {std::string(), std::string("wrong"), host.token + "x"}) {
        auto r = host.post("/ipc/plugin:app%7Cversion", "{}", bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    auto ok = host.post("/ipc/plugin:app%7Cversion", "{}", host.token);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "\"26.5.11-2\"");
    auto missing = host.post("/ipc/no_such_command", "{}", host.token);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 422);
    EXPECT_EQ(missing->body, "\"Command no_such_command not found\"");
    auto refused = host.post("/ipc/plugin:window%7Cclose", "{}", host.token);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 422);
    auto badJson = host.post("/ipc/default_sample_project_path", "{oops", host.token);
    ASSERT_TRUE(badJson);
    EXPECT_EQ(badJson->status, 422);
}

TEST(Devhost, DialogsAnswerFromTheQueueThenAsCancelled) {
    Devhost host;
    EXPECT_EQ(host.post("/test/dialog-answers", R"(["/home/me/book", true])", "nope")->status, 401);
    EXPECT_EQ(host.post("/test/dialog-answers", R"(["/home/me/book", true])", host.token)->status, 204);
    auto open = host.post("/ipc/plugin:dialog%7Copen", R"({"options":{"directory":true}})", host.token);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body, "\"/home/me/book\"");
    EXPECT_EQ(host.post("/ipc/plugin:dialog%7Cconfirm", R"({"message":"Sure?"})", host.token)->body, "true");
    EXPECT_EQ(host.post("/ipc/plugin:dialog%7Csave", "{}", host.token)->body, "null");
}

TEST(Devhost, EventStreamNeedsTheToken) {
    Devhost host;
    httplib::Client c("127.0.0.1", host.port);
    auto denied = c.Get("/events?token=wrong");
    ASSERT_TRUE(denied);
    EXPECT_EQ(denied->status, 401);
    std::string received;
    std::string contentType;
    c.set_read_timeout(5, 0);
    auto r = c.Get(("/events?token=" + host.token).c_str(),
                   [&](const httplib::Response& res) {
                       contentType = res.get_header_value("Content-Type");
                       return res.status == 200;
                   },
                   [&](const char* data, size_t n) {
                       received.append(data, n);
                       return received.find("\n\n") == std::string::npos;  // the first frame is enough
                   });
    EXPECT_EQ(contentType, "text/event-stream");
    EXPECT_NE(received.find(": connected"), std::string::npos);
}

TEST(Devhost, TestEmitReachesAnOpenEventStream) {
    Devhost host;
    EXPECT_EQ(host.post("/test/emit", R"({"event":"x"})", "wrong")->status, 401);
    EXPECT_EQ(host.post("/test/emit", R"({"payload":1})", host.token)->status, 422);
    EXPECT_EQ(host.post("/test/emit", "{oops", host.token)->status, 422);

    std::promise<void> connected;
    std::string received;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(10, 0);
        bool told = false;
        c.Get(("/events?token=" + host.token).c_str(), [&](const char* data, size_t n) {
            received.append(data, n);
            if (!told && received.find(": connected") != std::string::npos) {
                told = true;
                connected.set_value();
            }
            return received.find("project://changed") == std::string::npos;
        });
        if (!told) connected.set_value();
    });
    connected.get_future().wait();
    EXPECT_EQ(host.post("/test/emit", R"({"event":"project://changed","payload":{"z":1,"a":[true]}})", host.token)->status,
              204);
    reader.join();
    EXPECT_NE(received.find(R"(data: {"event":"project://changed","payload":{"z":1,"a":[true]}})"), std::string::npos)
        << received;
}

TEST(Devhost, UpdateCheckAsksOnlyTheGivenEndpoint) {
    Devhost quiet;
    auto none = quiet.post("/ipc/plugin:updater%7Ccheck", "{}", quiet.token);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body, "null");

    httplib::Server release;
    std::atomic<int> asked = 0;
    release.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"version":"99.0.0","notes":"Big","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/x",)"
                        R"("signature":"c2ln"}}})",
                        "application/json");
    });
    int port = release.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { release.listen_after_bind(); });
    while (!release.is_running()) std::this_thread::sleep_for(1ms);
    {
        Devhost host({"--updater-endpoint", "http://127.0.0.1:" + std::to_string(port) + "/latest.json",
                      "--updater-pubkey", "a2V5"});
        auto found = host.post("/ipc/plugin:updater%7Ccheck", "{}", host.token);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 200) << found->body;
        EXPECT_NE(found->body.find(R"("version":"99.0.0")"), std::string::npos) << found->body;
        EXPECT_EQ(asked.load(), 1);
    }
    release.stop();
    serving.join();
    EXPECT_EQ(Devhost({"--no-such-option"}).child.wait(10s), 2);
}
