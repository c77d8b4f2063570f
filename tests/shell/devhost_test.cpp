// The browser test host's contract.
#include <gtest/gtest.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>
#include <sstream>

#include "shell/assets.hpp"
#include "shell/child_process.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::testing;
using namespace std::chrono_literals;

namespace {

// Runs the host as a child process and learns its address from the first line it prints. If no
// such line comes, the token stays empty and the port 0, so the checks that follow fail.
struct Devhost {
    Child child;
    std::string url, token;
    int port = 0;
    explicit Devhost(std::vector<std::string> args = {}) : child(start(std::move(args))) {
        // A full line is needed before parsing, as output may come in pieces; the wait ends after
        // 20 seconds.
        child.read_until([](const std::string& b) { return b.find('\n') != std::string::npos; }, 20s);
        url = child.buffer.substr(0, child.buffer.find('\n'));
        auto t = url.find("?token=");
        // Seven is the length of "?token=".
        if (t != std::string::npos) token = url.substr(t + 7);
        auto colon = url.rfind(':', url.find("/?"));
        if (url.starts_with("http://") && colon != std::string::npos) port = std::stoi(url.substr(colon + 1));
    }
    // Starts the program without waiting for an address, which suits runs that are expected to
    // exit at once with an error.
    static Child start(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(FOLIONEST_BINARY_DIR) + "/folionest-devhost");
        return Child::start(args);
    }
    // Each call makes its own client, so threads can post at the same time without sharing a
    // connection. An empty token sends no header at all, which differs from sending a wrong one.
    httplib::Result post(const std::string& path, const std::string& body, const std::string& tok) {
        httplib::Client c("127.0.0.1", port);
        // A 64 MiB body under the sanitizers on a loaded machine takes well over 30 s, and the
        // host may read none of it for longer than the client's default five seconds of writing.
        c.set_read_timeout(120, 0);
        c.set_write_timeout(120, 0);
        httplib::Headers h;
        if (!tok.empty()) h.emplace("X-Folionest-Token", tok);
        return c.Post(path.c_str(), h, body, "application/json");
    }
};

// Sends raw bytes and reads what comes back within the time limit (the
// answer, when the host answers before the body it announced).
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds limit) {
    // Works below the HTTP client so that a test can announce a body and not send it. A failed
    // connect or send gives an empty string, which fails the callers' check of the status line.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // Stops at the blank line that ends the headers, so the body may be cut short; callers
        // look only at the status.
        while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            // Waits in steps of 100 ms so that the deadline is looked at again even when nothing
            // arrives.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

// Server-side sockets of the port that the peer closed and the host has not.
int half_closed_sockets(int port) {
    // Linux lists its IPv4 sockets here, one per line, in hexadecimal.
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The first line holds column titles.
    std::getline(in, line);
    int count = 0;
    char local[64];
    while (std::getline(in, line)) {
        unsigned state = 0;
        // Skips the entry number and the remote address and keeps the local address and the state.
        // Lines of another shape are passed over.
        if (std::sscanf(line.c_str(), "%*d: %63s %*s %x", local, &state) != 2) continue;
        std::string l = local;
        // The port follows the colon in hexadecimal: 0100007F:1F90 is port 8080.
        if (std::stoi(l.substr(l.find(':') + 1), nullptr, 16) == port && state == 0x08) ++count;  // CLOSE_WAIT
    }
    return count;
}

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
    // The page carries the token because its own scripts have to send it with their calls.
    EXPECT_NE(page->body.find(host.token), std::string::npos);
    // No asset has this path; the host answers with the page and leaves the route to the client
    // code.
    auto route = c.Get(("/books/any/client/route?token=" + host.token).c_str());
    ASSERT_TRUE(route);
    EXPECT_NE(route->body.find("<title>Folionest</title>"), std::string::npos);
    // Any script of the embedded page, built or fallback.
    const auto& table = folionest::shell::embedded_front_end();
    // Looks a script up by its ending, since the file names differ between front ends.
    auto js = std::find_if(table.assets.begin(), table.assets.end(), [](const auto& a) { return a.path.ends_with(".js"); });
    ASSERT_NE(js, table.assets.end());
    auto script = c.Get(std::string(js->path).c_str());
    ASSERT_TRUE(script);
    EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
}

TEST(Devhost, IpcNeedsTheTokenAndAnswersResultsAndErrors) {
    Devhost host;
    // No header, a wrong word and the right token with one character more: a matching beginning is
    // not enough.
    for (const std::string& bad : {std::string(), std::string("wrong"), host.token + "x"}) {
        auto r = host.post("/ipc/plugin:app%7Cversion", "{}", bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401);
    }
    // %7C is the encoded bar, so the command is plugin:app|version.
    auto ok = host.post("/ipc/plugin:app%7Cversion", "{}", host.token);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "\"26.5.11-2\"");
    // Status 422 stands for a call that was let in and failed; the body is the same JSON error
    // text that the bridge gives.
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
    // The brackets are not closed, so this is also broken JSON. The answer names the depth, which
    // shows that parsing stops at the limit and does not run on to the end.
    auto deep = host.post("/ipc/default_sample_project_path", "{\"a\":" + std::string(100000, '[') + "}",
                          host.token);
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->status, 422);
    EXPECT_EQ(deep->body, "\"JSON is nested too deeply.\"");

    // Answers go out as they are: compressing a listing cost more than sending it over loopback.
    httplib::Client c("127.0.0.1", host.port);
    // The client offers compression but must not undo it, or a compressed answer could go
    // unnoticed.
    c.set_decompress(false);
    auto plain = c.Post("/ipc/default_sample_project_path",
                        {{"X-Folionest-Token", host.token}, {"Accept-Encoding", "gzip, deflate, br"}}, "{}",
                        "application/json");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_TRUE(plain->body.starts_with("\""));
}

TEST(Devhost, DialogsAnswerFromTheQueueThenAsCancelled) {
    Devhost host;
    // This refused call must queue nothing. If it did, the queue would hold four answers and the
    // save below would get a path where null is expected.
    EXPECT_EQ(host.post("/test/dialog-answers", R"(["/home/me/book", true])", "nope")->status, 401);
    EXPECT_EQ(host.post("/test/dialog-answers", R"(["/home/me/book", true])", host.token)->status, 204);
    // Answers are used in the order given: the path goes to open, then true to confirm.
    auto open = host.post("/ipc/plugin:dialog%7Copen", R"({"options":{"directory":true}})", host.token);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->body, "\"/home/me/book\"");
    EXPECT_EQ(host.post("/ipc/plugin:dialog%7Cconfirm", R"({"message":"Sure?"})", host.token)->body, "true");
    // The queue is empty by now, and null is what a cancelled dialog returns.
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
    // Bounds the wait for the first frame, as an event stream does not end by itself.
    c.set_read_timeout(5, 0);
    // Returning false from a handler cancels the request. A cancelled request is reported as an
    // error even when all went well, so the checks below use the captured text and not the result.
    auto r = c.Get(("/events?token=" + host.token).c_str(),
                   [&](const httplib::Response& res) {
                       contentType = res.get_header_value("Content-Type");
                       return res.status == 200;
                   },
                   [&](const char* data, size_t n) {
                       received.append(data, n);
                       // A blank line ends a frame.
                       return received.find("\n\n") == std::string::npos;  // the first frame is enough
                   });
    EXPECT_EQ(contentType, "text/event-stream");
    EXPECT_NE(received.find(": connected"), std::string::npos);
}

TEST(Devhost, TestEmitReachesAnOpenEventStream) {
    Devhost host;
    EXPECT_EQ(host.post("/test/emit", R"({"event":"x"})", "wrong")->status, 401);
    // The token is right but no event is named, so this is a failed call and not a denied one.
    EXPECT_EQ(host.post("/test/emit", R"({"payload":1})", host.token)->status, 422);
    EXPECT_EQ(host.post("/test/emit", "{oops", host.token)->status, 422);

    // Lets the main thread emit only after the stream is open; an event sent earlier could miss
    // the reader.
    std::promise<void> connected;
    std::string received;
    std::thread reader([&] {
        httplib::Client c("127.0.0.1", host.port);
        c.set_read_timeout(10, 0);
        bool told = false;
        c.Get(("/events?token=" + host.token).c_str(), [&](const char* data, size_t n) {
            received.append(data, n);
            // Searches all the text so far, because a marker may be split between two chunks. The
            // flag keeps the promise from being set twice, which would throw.
            if (!told && received.find(": connected") != std::string::npos) {
                told = true;
                connected.set_value();
            }
            // Ends the stream once the event has arrived.
            return received.find("project://changed") == std::string::npos;
        });
        // If the request ended before the stream was greeted, the main thread is still released;
        // the check on the received text then fails where the wait would have hung.
        if (!told) connected.set_value();
    });
    connected.get_future().wait();
    EXPECT_EQ(host.post("/test/emit", R"({"event":"project://changed","payload":{"z":1,"a":[true]}})", host.token)->status,
              204);
    // The reader writes the text without a lock, so it may be read only after the join.
    reader.join();
    // The payload keeps its key order, z before a, as the sender wrote it.
    EXPECT_NE(received.find(R"(data: {"event":"project://changed","payload":{"z":1,"a":[true]}})"), std::string::npos)
        << received;
}

TEST(Devhost, UpdateCheckAsksOnlyTheGivenEndpoint) {
    // Started without an endpoint, the check finds no update and answers null.
    Devhost quiet;
    auto none = quiet.post("/ipc/plugin:updater%7Ccheck", "{}", quiet.token);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_EQ(none->body, "null");

    httplib::Server release;
    // The handler counts on the server's thread while the test reads the number here.
    std::atomic<int> asked = 0;
    release.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        // 99.0.0 is far above the built-in 26.5.11-2, so the check has to report it as an update.
        res.set_content(R"({"version":"99.0.0","notes":"Big","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/x",)"
                        R"("signature":"c2ln"}}})",
                        "application/json");
    });
    // Binding comes before the thread starts, so the port is known for the host's command line.
    int port = release.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { release.listen_after_bind(); });
    while (!release.is_running()) std::this_thread::sleep_for(1ms);
    {
        // The host lives in an inner scope and is gone before the release server stops.
        Devhost host({"--updater-endpoint", "http://127.0.0.1:" + std::to_string(port) + "/latest.json",
                      "--updater-pubkey", "a2V5"});
        auto found = host.post("/ipc/plugin:updater%7Ccheck", "{}", host.token);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->status, 200) << found->body;
        EXPECT_NE(found->body.find(R"("version":"99.0.0")"), std::string::npos) << found->body;
        EXPECT_EQ(asked.load(), 1);
    }
    // listen_after_bind returns only after stop, so joining first would block for good.
    release.stop();
    serving.join();
    // An unknown option ends the program with status 2.
    EXPECT_EQ(Devhost({"--no-such-option"}).child.wait(10s), 2);
}

TEST(Devhost, ThePageAndCallsNeedTheTokenTheHostAndTheOrigin) {
    Devhost host;
    httplib::Client c("127.0.0.1", host.port);
    for (const std::string& path : {std::string("/"), std::string("/index.html"), "/?token=" + host.token + "x",
                                    std::string("/books/any/client/route")}) {
        auto page = c.Get(path.c_str());
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 401) << path;
        // The refusal itself must not give the token away.
        EXPECT_EQ(page->body.find(host.token), std::string::npos) << path;
    }
    // Scripts hold no secret: any script of the embedded page, built or fallback.
    const auto& table = folionest::shell::embedded_front_end();
    auto js = std::find_if(table.assets.begin(), table.assets.end(), [](const auto& a) { return a.path.ends_with(".js"); });
    ASSERT_NE(js, table.assets.end());
    EXPECT_EQ(c.Get(std::string(js->path).c_str())->status, 200);

    // A rebinding name that resolves to the loopback address still says its own Host.
    const std::string origin = "http://127.0.0.1:" + std::to_string(host.port);
    // Three near misses: a foreign name with the right port, a local name without one, and the
    // right address with a wrong port. The Host header has to match address and port together.
    for (const std::string& name : {"evil.example:" + std::to_string(host.port), std::string("localhost"),
                                    std::string("127.0.0.1:1")}) {
        auto page = c.Get(("/?token=" + host.token).c_str(), {{"Host", name}});
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 421) << name;
        // The right token does not make up for a wrong Host.
        auto call = c.Post("/ipc/plugin:app%7Cversion", {{"Host", name}, {"X-Folionest-Token", host.token}}, "{}",
                           "application/json");
        EXPECT_EQ(call->status, 421) << name;
    }
    auto foreign = c.Post("/ipc/plugin:app%7Cversion", {{"Origin", "http://evil.example"}, {"X-Folionest-Token", host.token}},
                          "{}", "application/json");
    EXPECT_EQ(foreign->status, 403);
    // Browsers send the origin "null" for pages without one of their own, such as sandboxed
    // frames; it is refused like a foreign one.
    auto emitted = c.Post("/test/emit", {{"Origin", "null"}, {"X-Folionest-Token", host.token}}, R"({"event":"x"})",
                          "application/json");
    EXPECT_EQ(emitted->status, 403);
    // The host's own origin passes. Calls with no Origin header pass too, as the other tests here
    // rely on.
    auto own = c.Post("/ipc/plugin:app%7Cversion", {{"Origin", origin}, {"X-Folionest-Token", host.token}}, "{}",
                      "application/json");
    EXPECT_EQ(own->status, 200);
}

TEST(Devhost, RefusesBeforeReadingABodyAndCapsBodiesAt64MiB) {
    Devhost host;
    // Ends after a complete header line and without the blank line, so each case can add its own
    // headers.
    const std::string head = "POST /ipc/plugin:app%7Cversion HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                             "\r\nContent-Type: application/json\r\n";
    // Announced bodies that never come: the answer must not wait for them.
    auto noToken = raw_exchange(host.port, head + "Content-Length: 1000\r\n\r\n", 3s);
    EXPECT_TRUE(noToken.starts_with("HTTP/1.1 401")) << noToken;
    // One byte over the cap, 67108865, with a valid token, so the size is the only ground for
    // refusal.
    auto huge = raw_exchange(host.port,
                             head + "X-Folionest-Token: " + host.token + "\r\nContent-Length: " +
                                 std::to_string((64u << 20) + 1) + "\r\n\r\n",
                             3s);
    EXPECT_TRUE(huge.starts_with("HTTP/1.1 413")) << huge;
    // Exactly at the cap is still read (and then refused as JSON, not as too big).
    std::string body(64u << 20, ' ');
    body[0] = '{';
    auto atCap = host.post("/ipc/plugin:app%7Cversion", body, host.token);
    ASSERT_TRUE(atCap);
    EXPECT_NE(atCap->status, 413);
}

TEST(Devhost, ManyOpenStreamsLeaveCallsAnsweredAndClosedStreamsAreNoticed) {
    Devhost host;
    constexpr int kStreams = 12;  // more than a fixed pool of eight workers
    std::atomic<bool> stop = false;
    // Counts the readers that have received data, so a connection that is merely accepted does not
    // count as an open stream.
    std::atomic<int> open = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < kStreams; ++i)
        readers.emplace_back([&] {
            httplib::Client c("127.0.0.1", host.port);
            c.set_read_timeout(20, 0);
            bool counted = false;
            c.Get(("/events?token=" + host.token).c_str(), [&](const char*, size_t) {
                // The flag belongs to one reader, so a stream is counted once however many chunks
                // it gets.
                if (!counted) {
                    counted = true;
                    ++open;
                }
                return !stop.load();
            });
        });
    // Checks up to 100 times at 50 ms, about five seconds, until all twelve streams are open. Only
    // then does the call below show anything about a busy host.
    ASSERT_TRUE([&] {
        for (int i = 0; i < 100 && open.load() < kStreams; ++i) std::this_thread::sleep_for(50ms);
        return open.load() == kStreams;
    }());
    auto started = std::chrono::steady_clock::now();
    auto answered = host.post("/ipc/plugin:app%7Cversion", "{}", host.token);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);

    stop = true;  // each reader drops its stream at the next ping
    for (auto& r : readers) r.join();
    bool released = false;
    // Gives the host about three seconds to notice the closed peers. Sockets it still holds show
    // up as half closed.
    for (int i = 0; i < 30 && !released; ++i) {
        released = half_closed_sockets(host.port) == 0;
        if (!released) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(released) << half_closed_sockets(host.port) << " streams still held";
}

// Threads left idle by earlier calls are each handed one connection: a burst
// of streams never leaves a stream, or the call after it, waiting behind
// streams that never end.
TEST(Devhost, ABurstOfStreamsAfterIdleThreadsLeavesCallsAnswered) {
    // Declared before the host, so the child process starts with this home folder; the library
    // listing below then depends on nothing outside the test.
    ScopedHome home;
    Devhost host;
    std::vector<std::thread> calls;
    // Six calls at once make the host use several threads, which are idle again when the streams
    // arrive.
    for (int i = 0; i < 6; ++i)
        calls.emplace_back([&] { EXPECT_EQ(host.post("/ipc/plugin:app%7Cversion", "{}", host.token)->status, 200); });
    for (auto& call : calls) call.join();

    constexpr int kStreams = 10;
    // Raw sockets let one thread open all ten streams in a quick burst without reading from any of
    // them.
    const std::string request = "GET /events?token=" + host.token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(host.port) + "\r\n\r\n";
    std::vector<int> streams;
    for (int i = 0; i < kStreams; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(host.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        streams.push_back(fd);
    }
    httplib::Client c("127.0.0.1", host.port);
    // A call stuck behind a stream would wait without end, so the four second limits turn that
    // into a failure.
    c.set_connection_timeout(4, 0);
    c.set_read_timeout(4, 0);
    // Sent while all ten streams are open and before the test has looked at any of them.
    auto listed = c.Post("/ipc/list_library_projects", {{"X-Folionest-Token", host.token}}, "{}", "application/json");
    ASSERT_TRUE(listed) << "no answer within 4 s";
    EXPECT_EQ(listed->status, 200) << listed->body;

    int connected = 0;
    for (int fd : streams) {
        std::string received;
        // Each stream gets a limit of its own, so a slow one does not use up the time of the next.
        const auto deadline = std::chrono::steady_clock::now() + 4s;
        while (received.find(": connected") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<std::size_t>(n));
        }
        // Closing the socket here also ends the stream for the host, after its greeting has been
        // counted.
        if (received.find(": connected") != std::string::npos) ++connected;
        ::close(fd);
    }
    EXPECT_EQ(connected, kStreams);
}

TEST(Devhost, AssetRouteServesTheOpenBooksFilesWithTheToken) {
    ScopedHome home;
    TempDir outside;
    // The name holds a real space and a literal %20, so it shows how often the route decodes a
    // path.
    write_file(home.path() / "Documents/Folionest/Near/a b%20.png", "PNG!");
    // Inside the home folder but outside the library, so that being under home is not enough to be
    // served.
    write_file(home.path() / ".ssh/id_ed25519", "key");
    write_file(outside / "Far/book.md", "---\ntitle: Far\n---\n");
    write_file(outside / "Far/exports/book-preview.pdf", "%PDF-1.7");
    write_file(outside / "secret.png", "no");
    Devhost host;
    ASSERT_FALSE(host.token.empty());
    // The page's convertFileSrc gives this route, token included.
    httplib::Client c("127.0.0.1", host.port);
    auto page = c.Get(("/?token=" + host.token).c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("'/asset/' + encodeURIComponent(path)"), std::string::npos);
    auto get = [&](const std::string& encodedPath, const std::string& tok) {
        return c.Get(("/asset/" + encodedPath + "?token=" + tok).c_str());
    };
    // The space becomes %20 and the percent sign %25. Decoding once gives back "a b%20.png";
    // decoding twice would look for a file with two spaces.
    std::string inLibrary = home.path().string() + "/Documents/Folionest/Near/a%20b%2520.png";
    auto ok = get(inLibrary, host.token);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(ok->body, "PNG!");
    EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(get(inLibrary, "wrong")->status, 401);
    // With a valid token a path outside the allowed folders gets 404, the same as a file that does
    // not exist.
    EXPECT_EQ(get(home.path().string() + "/.ssh/id_ed25519", host.token)->status, 404);

    // A book outside the home folder is served once a command has opened it.
    // The viewer adds the version after the token.
    const std::string pdf = (outside / "Far/exports/book-preview.pdf").string() + "?token=" + host.token + "&v=2";
    auto getVersioned = [&](const std::string& target) { return c.Get(("/asset/" + target).c_str()); };
    // The file exists, but no command has opened its book yet. The same request succeeds after
    // inspect_project below.
    EXPECT_EQ(getVersioned(pdf)->status, 404);
    auto opened = host.post("/ipc/inspect_project", nlohmann::json{{"projectPath", (outside / "Far").string()}}.dump(),
                            host.token);
    ASSERT_TRUE(opened);
    // Stops the test here if opening failed, as the later checks would then fail for that reason
    // alone.
    ASSERT_EQ(opened->status, 200) << opened->body;
    auto served = getVersioned(pdf);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, "%PDF-1.7");
    EXPECT_EQ(served->get_header_value("Content-Type"), "application/pdf");
    // Opening Far allows that folder and not the one around it.
    EXPECT_EQ(get(outside.path().string() + "/secret.png", host.token)->status, 404);
    // Begins inside the opened book but resolves to the file beside it, so the path has to be
    // resolved before it is compared.
    EXPECT_EQ(get((outside / "Far/../secret.png").string(), host.token)->status, 404);
    // A folder inside the book is not a file and is not served.
    EXPECT_EQ(get((outside / "Far/exports").string(), host.token)->status, 404);
}

TEST(Devhost, CapsAChunkedBodyAt64MiB) {
    Devhost host;
    httplib::Client c("127.0.0.1", host.port);
    c.set_read_timeout(60, 0);
    c.set_write_timeout(60, 0);
    httplib::Headers h{{"X-Folionest-Token", host.token}};
    // A provider without a length is sent chunked.
    auto chunked = [&](std::size_t total) {
        // Shared, so that the count goes on correctly even if the client copies the provider.
        auto sent = std::make_shared<std::size_t>(0);
        return c.Post("/ipc/plugin:app%7Cversion", h,
                      [sent, total](size_t, httplib::DataSink& sink) {
                          static const std::string block(1u << 20, ' ');
                          if (*sent >= total) {
                              sink.done();
                              return true;
                          }
                          // The first piece swaps its leading space for a brace and stays at 1
                          // MiB.
                          std::string piece = *sent == 0 ? "{" + block.substr(1) : block;
                          // Cuts the last piece to what is left, so a total of 16 sends a brace
                          // and 15 spaces.
                          piece.resize(std::min(piece.size(), total - *sent));
                          *sent += piece.size();
                          return sink.write(piece.data(), piece.size());
                      },
                      "application/json");
    };
    // A short chunked body is let through, so a 413 for the large one is due to its size and not
    // to chunking.
    auto small = chunked(16);
    ASSERT_TRUE(small);
    EXPECT_NE(small->status, 413);
    // 65 MiB, or 68157440 bytes. No length is announced, so the host can find the excess only
    // while reading.
    auto huge = chunked((std::size_t{64} << 20) + (1u << 20));
    // Refused, or cut off: either way no command ran on a body past the cap.
    if (huge) {
        EXPECT_EQ(huge->status, 413) << huge->body;
    }
    // Cutting off the large body must leave the host able to serve the next call.
    auto after = host.post("/ipc/plugin:app%7Cversion", "{}", host.token);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
}

TEST(Devhost, PublicEnvAnswersThePageSettingsModule) {
    // The first name is given again at the end: it keeps its first place in the output but takes
    // the later value. The second value has quotes and a closing script tag to test the escaping.
    Devhost host({"--public-env", "PUBLIC_SUPABASE_URL=http://127.0.0.1:9", "--public-env",
                  "PUBLIC_FOLIONEST_AUTH_CONFIRM_URL=https://x.test/auth/confirm?a=\"b\"&c=</script>", "--public-env",
                  "PUBLIC_SUPABASE_URL=http://127.0.0.1:10"});
    httplib::Client c("127.0.0.1", host.port);
    // The settings module is served without a token, unlike the page.
    auto env = c.Get("/_app/env.js");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->status, 200);
    EXPECT_EQ(env->get_header_value("Content-Type"), "text/javascript");
    // The last value of a name given twice holds; quotes are escaped as in any JSON text.
    EXPECT_EQ(env->body,
              "export const env={\"PUBLIC_SUPABASE_URL\":\"http://127.0.0.1:10\","
              "\"PUBLIC_FOLIONEST_AUTH_CONFIRM_URL\":\"https://x.test/auth/confirm?a=\\\"b\\\"&c=</script>\"};\n");
    // The native page keeps its internals and its token.
    EXPECT_EQ(c.Get("/")->status, 401);
    // With a token the page still has its internals, so passing public settings does not switch
    // the host to browser mode.
    EXPECT_NE(c.Get(("/?token=" + host.token).c_str())->body.find("__FOLIONEST_INTERNALS__"), std::string::npos);
}

TEST(Devhost, BrowserModeServesThePageWithoutInternals) {
    Devhost host({"--browser"});
    httplib::Client c("127.0.0.1", host.port);
    // No token is given in any of these addresses, and each still gets the page.
    for (const char* path : {"/?code=abc", "/", "/any/route#x"}) {
        auto page = c.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_NE(page->body.find("<title>Folionest</title>"), std::string::npos) << path;
        EXPECT_EQ(page->body.find("__FOLIONEST_INTERNALS__"), std::string::npos) << path;
        // Also fails if no token was printed, since an empty string is found in any text. Browser
        // mode must still print one for the calls below.
        EXPECT_EQ(page->body.find(host.token), std::string::npos) << path;
    }
    // Without --public-env the built settings module is served as it is.
    auto env = c.Get("/_app/env.js");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->status, 200);
    EXPECT_NE(env->body.find("export const env"), std::string::npos);
    // The test's own calls still need the token.
    EXPECT_EQ(host.post("/ipc/plugin:app%7Cversion", "{}", "")->status, 401);
    EXPECT_EQ(host.post("/ipc/plugin:app%7Cversion", "{}", host.token)->status, 200);
}

TEST(Devhost, RefusesAMalformedPublicSetting) {
    // In order: no PUBLIC_ prefix, nothing after the prefix, lower case, no equals sign, a hyphen
    // in the name, and a value byte that is not valid UTF-8.
    for (const std::string bad : {"SUPABASE_URL=x", "PUBLIC_=x", "PUBLIC_url=x", "PUBLIC_URL", "PUBLIC_A-B=x", "PUBLIC_A=\xff"}) {
        // Started directly, because a refused run prints an error where the wrapper expects an
        // address.
        Child child = Devhost::start({"--public-env", bad});
        EXPECT_EQ(child.wait(20s), 2) << bad;
        EXPECT_NE(child.buffer.find("--public-env takes NAME=VALUE"), std::string::npos) << bad << child.buffer;
    }
    // The option stands last, with no value after it.
    Child missing = Devhost::start({"--public-env"});
    EXPECT_EQ(missing.wait(20s), 2);
    Child other = Devhost::start({"--frobnicate"});
    EXPECT_EQ(other.wait(20s), 2);
    // An unknown option prints the usage text, which has to list these two options.
    EXPECT_NE(other.buffer.find("[--public-env NAME=VALUE]... [--browser]"), std::string::npos) << other.buffer;
}
