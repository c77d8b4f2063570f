/*
 * Checks the shell's built-in configuration, its bridge, menu events and deep links inside one
 * process, with no window or real dialog. The configuration tests build an application context
 * from the embedded front end and compare its values, scopes and permissions. The bridge test
 * sends commands through a helper that turns the callback answer into a return value, so each
 * check reads like an ordinary call. Calls that would reach the desktop end in recording lambdas,
 * which also shows when a refusal came before any work. The last test runs both ends of the link
 * socket, sender and listener, in a temporary folder.
 */
#include <gtest/gtest.h>

#include <future>

#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/deep_links.hpp"
#include "shell/menu.hpp"
#include "support/temp_dir.hpp"

using namespace folionest;
using namespace folionest::shell;

namespace {

// A build error is reported with its own text before the value is copied out, so a bad built-in
// value shows its reason in the test log.
AppContext context() {
    auto ctx = build_app_context(embedded_front_end());
    EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
    return *ctx;
}

// The json member holds serialized text, so a string result arrives with its quotes: version
// 26.5.11-2 is compared as "\"26.5.11-2\"".
struct Answer {
    bool ok;
    std::string json;
};

// Turns the bridge's callback into a blocking call. The callback holds the promise through a
// shared pointer, so the promise lives as long as the channel does. A command must answer exactly
// once: a second answer would make set_value throw, and no answer at all would leave get waiting
// without a limit.
Answer call(const Bridge& bridge, const std::string& cmd, Json args, std::string window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    core::AnswerChannel channel([promise](bool ok, const std::string& json) { promise->set_value({ok, json}); });
    route_call(bridge, cmd, std::move(args), window, channel);
    return future.get();
}

}  // namespace

TEST(AppConfiguration, IdentityWindowAndUpdaterAreTheBuiltInOnes) {
    AppContext ctx = context();
    EXPECT_EQ(ctx.productName, "Folionest");
    EXPECT_EQ(ctx.identifier, "com.brynax.folionest");
    EXPECT_EQ(ctx.version, "26.5.11-2");
    // The text 26.5.11-2 splits into the numbers 26, 5 and 11, and what follows the hyphen becomes
    // the pre-release part, kept as the string "2".
    EXPECT_EQ(ctx.semver.major, 26);
    EXPECT_EQ(ctx.semver.minor, 5);
    EXPECT_EQ(ctx.semver.patch, 11);
    EXPECT_EQ(ctx.semver.pre, "2");
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.title, "Folionest");
    EXPECT_EQ(ctx.window.width, 1280);
    EXPECT_EQ(ctx.window.height, 820);
    EXPECT_EQ(ctx.package.description, "Folionest desktop app scaffold");
    EXPECT_EQ(ctx.package.packageName, "folionest-desktop");
    EXPECT_EQ(ctx.deepLinkSchemes, std::vector<std::string>{"folionest"});
    ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
    // Only the scheme and the path are pinned here; the host between them may change without
    // touching this test.
    EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/downloads/releases/latest.json"));
    EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
    EXPECT_FALSE(ctx.devServerUrl.has_value());
}

TEST(AppConfiguration, BadBuiltInValuesFailTheContext) {
    auto values = built_in_context_values();
    // Each case spoils one field of a fresh copy, so the expected failure can come from that field
    // alone. The two versions fail for different reasons: 26.5 has no third number, and 26.05.11
    // has a leading zero, which semantic versioning forbids.
    for (auto mutate : std::vector<std::function<void(ContextValues&)>>{
             [](ContextValues& v) { v.version = "26.5"; },
             [](ContextValues& v) { v.version = "26.05.11"; },
             [](ContextValues& v) { v.devServerUrl = "not an address"; },
             [](ContextValues& v) { v.windowPattern = "ma in"; },
         }) {
        auto v = values;
        mutate(v);
        EXPECT_FALSE(build_app_context_from(embedded_front_end(), v));
    }
}

TEST(AppConfiguration, SemverOrdersPreReleasesBeforeTheirRelease) {
    // Dereferences the parse result unchecked, so only literals that parse may be passed in.
    auto v = [](const char* t) { return *parse_semver(t); };
    EXPECT_LT(compare_semver(v("26.5.11-2"), v("26.5.11")), 0);
    // Numeric pre-release parts compare as numbers: 2 is below 10, although as text "2" would sort
    // after "10".
    EXPECT_LT(compare_semver(v("26.5.11-2"), v("26.5.11-10")), 0);
    EXPECT_GT(compare_semver(v("26.6.0"), v("26.5.11-2")), 0);
    // Build metadata after the plus sign takes no part in the ordering, so the result is exactly
    // zero.
    EXPECT_EQ(compare_semver(v("1.2.3+build"), v("1.2.3")), 0);
    // A purely numeric pre-release ranks below one with letters.
    EXPECT_LT(compare_semver(v("1.2.3-2"), v("1.2.3-alpha")), 0);
}

TEST(AppConfiguration, OpenerScopeAndPluginPermissions) {
    AppContext ctx = context();
    for (const char* ok : {"https://example.com/a?b", "http://x", "mailto:a@b.c", "tel:+123"})
        EXPECT_TRUE(opener_url_allowed(ctx, ok)) << ok;
    // The last entry has no colon after HTTPS, so it carries no scheme and must not pass for a web
    // address.
    for (const char* no : {"file:///etc/passwd", "folionest://auth/confirm", "/home/me", "javascript:alert(1)", "HTTPS//x"})
        EXPECT_FALSE(opener_url_allowed(ctx, no)) << no;
    // The function returns a refusal, so a false result means the call is allowed.
    EXPECT_FALSE(plugin_call_refusal(ctx, "plugin:window|set_fullscreen", "main"));
    EXPECT_FALSE(plugin_call_refusal(ctx, "plugin:dialog|open", "main"));
    for (const char* no : {"plugin:window|set_title", "plugin:window|set_size", "plugin:window|close",
                           "plugin:window|minimize", "plugin:window|hide", "plugin:shell|execute"})
        EXPECT_TRUE(plugin_call_refusal(ctx, no, "main")) << no;
    // The same command was allowed for the main window above; only the window label differs.
    EXPECT_TRUE(plugin_call_refusal(ctx, "plugin:dialog|open", "other"));
    // A pattern has to cover the whole text. In "abxcyy" the last star takes "yy", while "a*c"
    // leaves the final y of "abxcy" unmatched.
    EXPECT_TRUE(glob_match("a*c*", "abxcyy"));
    EXPECT_FALSE(glob_match("a*c", "abxcy"));
}

TEST(Bridge, OnlyTheMainWindowsOwnPageWithItsTokenIsTrusted) {
    AppContext ctx = context();
    const std::string token = random_token();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_TRUE(is_trusted_sender(ctx, "folionest-app://localhost/index.html", "main", token, token));
    // The scheme compares without regard to case, and any path on the page's own host is accepted.
    EXPECT_TRUE(is_trusted_sender(ctx, "FOLIONEST-APP://localhost/books/x", "main", token, token));
    EXPECT_FALSE(is_trusted_sender(ctx, "https://evil.example/index.html", "main", token, token));
    // The expected host is only a prefix of this one, so comparing the start of the address would
    // not be enough.
    EXPECT_FALSE(is_trusted_sender(ctx, "folionest-app://localhost.evil/index.html", "main", token, token));
    EXPECT_FALSE(is_trusted_sender(ctx, "folionest-app://localhost/index.html", "other", token, token));
    // Swapping the first character keeps the length, so the comparison has to look at the content.
    EXPECT_FALSE(is_trusted_sender(ctx, "folionest-app://localhost/index.html", "main", token, "x" + token.substr(1)));
    EXPECT_FALSE(is_trusted_sender(ctx, "folionest-app://localhost/index.html", "main", token, ""));
    // Two empty tokens are equal and still refused, so a bridge without a token accepts nobody.
    EXPECT_FALSE(is_trusted_sender(ctx, "folionest-app://localhost/index.html", "main", "", ""));
}

TEST(Bridge, ParsesMessagesAndRoutesCommandsAndPlugins) {
    auto m = parse_bridge_message(R"({"id":7,"cmd":"plugin:app|version","args":{"a":1},"token":"t"})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 7u);
    EXPECT_EQ(m->cmd, "plugin:app|version");
    EXPECT_EQ(m->token, "t");
    // Valid JSON, but a message has to be an object.
    EXPECT_FALSE(parse_bridge_message("[]"));
    EXPECT_FALSE(parse_bridge_message(R"({"id":-1,"cmd":"x"})"));
    EXPECT_FALSE(parse_bridge_message("not json"));
    EXPECT_FALSE(m->argsTooDeep);
    // Arguments nested too deeply are dropped, the rest is kept for the answer.
    const std::string deep = R"({"id":8,"cmd":"read_pdf_file","token":"t","args":{"request":)" +
                             std::string(100000, '[') + std::string(100000, ']') + "}}";
    // The brackets are balanced, 100000 opened and 100000 closed, so depth is the only thing wrong
    // with this message.
    auto too_deep = parse_bridge_message(deep);
    ASSERT_TRUE(too_deep);
    EXPECT_TRUE(too_deep->argsTooDeep);
    EXPECT_EQ(too_deep->id, 8u);
    EXPECT_EQ(too_deep->cmd, "read_pdf_file");
    EXPECT_EQ(too_deep->token, "t");
    EXPECT_EQ(too_deep->args, Json::object());

    AppContext ctx = context();
    Bridge bridge;
    // The bridge keeps a plain pointer, so the context is declared first and outlives it.
    bridge.ctx = &ctx;
    bridge.app = std::make_shared<core::ApplicationHandle>();
    std::vector<std::string> opened;
    bool dialogShown = false;
    bridge.ops.openUrl = [&](const std::string& u) -> std::expected<void, std::string> {
        opened.push_back(u);
        return {};
    };
    // Answers at once from inside the call: true for a confirm, a fixed path for the other kinds.
    bridge.ops.dialog = [&](const std::string& kind, const Json&, std::function<void(OrderedJson)> done) {
        dialogShown = true;
        done(kind == "confirm" ? OrderedJson(true) : OrderedJson("/home/me/book"));
    };

    EXPECT_EQ(call(bridge, "plugin:app|version", {}).json, "\"26.5.11-2\"");
    EXPECT_EQ(call(bridge, "plugin:app|name", {}).json, "\"Folionest\"");
    Answer notFound = call(bridge, "no_such_command", Json::object());
    EXPECT_FALSE(notFound.ok);
    // Errors are JSON strings as well, hence the inner quotes.
    EXPECT_EQ(notFound.json, "\"Command no_such_command not found\"");
    Answer routed = call(bridge, "default_sample_project_path", Json::object());
    EXPECT_TRUE(routed.ok) << routed.json;
    EXPECT_NE(routed.json.find("the-long-silence"), std::string::npos) << routed.json;

    Answer url = call(bridge, "plugin:opener|open_url", Json{{"url", "https://example.com"}});
    EXPECT_TRUE(url.ok);
    Answer file = call(bridge, "plugin:opener|open_url", Json{{"url", "file:///etc/passwd"}});
    EXPECT_FALSE(file.ok);
    Answer path = call(bridge, "plugin:opener|open_path", Json{{"path", "/tmp"}});
    EXPECT_FALSE(path.ok);
    // One entry proves that the refused file address and open_path did not reach the opener.
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com"});

    EXPECT_EQ(call(bridge, "plugin:dialog|confirm", Json{{"message", "Sure?"}}).json, "true");
    EXPECT_EQ(call(bridge, "plugin:dialog|open", Json{{"options", {{"directory", true}}}}).json, "\"/home/me/book\"");
    // The two dialogs above set the flag, so it is cleared before the refused call is checked.
    dialogShown = false;
    Answer refused = call(bridge, "plugin:dialog|open", Json::object(), "other");
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(dialogShown);  // refused before anything runs
    EXPECT_FALSE(call(bridge, "plugin:window|close", Json::object()).ok);
}

TEST(Menu, OwnItemsMapToTheirEventsAndOthersToNothing) {
    std::vector<std::pair<std::string, std::string>> sent;
    core::ApplicationHandle app;
    app.emit = [&](const std::string& e, const OrderedJson& p) { sent.emplace_back(e, core::to_compact_json(p)); };
    // Events are appended as they are emitted, so the indices checked below follow the order of
    // kOwnMenuItems.
    for (const auto& item : kOwnMenuItems) handle_menu_event(app, item.id);
    handle_menu_event(app, "Rebuild_Index");
    handle_menu_event(app, "cut");
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(sent[0], (std::pair<std::string, std::string>{"folionest:new-book", "null"}));
    EXPECT_EQ(sent[3].first, "folionest:import-book-archive");
    EXPECT_EQ(sent[5].first, "folionest:rebuild-index");
    // CmdOrCtrl becomes Primary and the key goes to lower case; an unknown modifier such as Hyper
    // gives no accelerator.
    EXPECT_EQ(*gtk_accelerator("CmdOrCtrl+Shift+O"), "<Primary><Shift>o");
    EXPECT_EQ(*gtk_accelerator("CmdOrCtrl+Alt+O"), "<Primary><Alt>o");
    EXPECT_FALSE(gtk_accelerator("Hyper+O"));
}

TEST(DeepLinks, LinksFromArgumentsAndHandOffOverTheSocket) {
    // Writable arrays, because argv takes char pointers. Of the four only a1 is a link: a3 has the
    // scheme with nothing after it.
    char a0[] = "folionest", a1[] = "folionest://auth/confirm?code=1", a2[] = "--other", a3[] = "folionest:";
    char* argv[] = {a0, a1, a2, a3};
    EXPECT_EQ(deep_links_in(4, argv, {"folionest"}), std::vector<std::string>{"folionest://auth/confirm?code=1"});

    folionest::testing::TempDir dir;
    auto socket = dir.path() / "links.sock";
    // With no listener on the path the hand-over reports false.
    EXPECT_FALSE(forward_to_running_instance(socket, {"folionest://x"}));
    // The listener's callback shares ownership of the promise, so it stays valid however long the
    // listener keeps the callback.
    auto received = std::make_shared<std::promise<std::vector<std::string>>>();
    ASSERT_TRUE(start_link_listener(socket, [received](std::vector<std::string> links) { received->set_value(links); }));
    ASSERT_TRUE(forward_to_running_instance(socket, {"folionest://a", "folionest://b"}));
    auto future = received->get_future();
    // The time limit turns a lost batch into a failure; a bare get would wait without end.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<std::string>{"folionest://a", "folionest://b"}));
}
