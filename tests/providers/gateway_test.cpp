// The managed gateway client against a loopback fake: the envelope and headers
// on the wire, the request log, the traces and every failure path.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/providers/gateway.hpp"
#include "ai/providers/image.hpp"
#include "support/ai_fakes.hpp"
#include "support/temp_dir.hpp"

namespace folionest::providers {
namespace {

using folionest::testing::GatewayFake;
using folionest::testing::managed_reply;
using folionest::testing::ScriptedReply;
using folionest::testing::TempDir;

// Json::parse throws on a broken line, so reading the log also checks that each record is whole
// and on a line of its own.
std::vector<Json> log_lines(const std::filesystem::path& project) {
    std::vector<Json> lines;
    std::istringstream in(folionest::testing::read_file(project / ".folionest/logs/ai-provider-requests.jsonl"));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

struct Gateway : ::testing::Test {
    GatewayFake fake;
    // Must stay above call, whose initializer reads project.path(): members are initialized in the
    // order they are declared.
    TempDir project;
    // Stands for the caller's running list of traces. The client adds to it or leaves it alone
    // depending on how the call ends, which several tests below check.
    std::vector<ProviderRequestTrace> traces;
    // The values are matched to the fields by position. The tier has spaces around it on purpose,
    // so that a test can see whether it is sent as given.
    ManagedResponsesCall call{project.path(), std::string("manuscript/ch1.md"), std::string(" flex "), "ai_review",
                              "op_1_1", "initial"};
    Json body = Json{{"model", "gpt-5.5"}, {"input", "User:\nHi"}, {"instructions", "Be kind."}};

    // The suffix lets a test add trailing slashes to the address.
    ManagedAICredentials credentials(const std::string& suffix = "") {
        return {fake.origin() + suffix, fake.token()};
    }
};

TEST(GatewayCredentials, BothPartsAreNeededAndTrimmed) {
    EXPECT_FALSE(pair_managed_ai_credentials(std::string("   "), std::string("t")));
    EXPECT_FALSE(pair_managed_ai_credentials(std::string("http://x"), std::nullopt));
    EXPECT_FALSE(pair_managed_ai_credentials(std::string("http://x"), std::string(" \t")));
    auto pair = pair_managed_ai_credentials(std::string(" http://x/ "), std::string(" tok "));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->gatewayUrl, "http://x/");
    EXPECT_EQ(pair->accessToken, "tok");
    EXPECT_EQ(sign_in_required_error(std::nullopt).error(), "Sign in is required to use Folionest Managed AI.");
}

TEST_F(Gateway, SendsTheEnvelopeWithTheBearerTokenAndLogsItRedacted) {
    fake.script_managed("gw_1", folionest::testing::text_response("resp_1", "Hello"));
    // Three slashes follow the origin, yet the path received and the URL traced below have a
    // single one.
    auto reply = post_managed_responses_request(call, credentials("///"), body, traces);
    ASSERT_TRUE(reply) << reply.error().message;
    // The id is that of the gateway's envelope, gw_1, not that of the response inside it, resp_1.
    EXPECT_EQ(reply->id, "gw_1");
    EXPECT_EQ(reply->usage.inputTokens, 10u);

    auto received = fake.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].path, "/v1/ai/responses/raw");
    EXPECT_EQ(received[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(received[0].header("Content-Type"), "application/json");
    // Keys in byte order, the tier untrimmed, the body unchanged, no token.
    const std::string expected = R"({"documentId":"manuscript/ch1.md","executionTier":" flex ","feature":"ai_review",)"
                                 R"("input":{"body":{"input":"User:\nHi","instructions":"Be kind.","model":"gpt-5.5"}},)"
                                 R"("projectId":")" + project.path().string() + R"("})";
    EXPECT_EQ(received[0].body, expected);

    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].label, "Folionest Managed AI Responses API");
    EXPECT_EQ(traces[0].url, fake.origin() + "/v1/ai/responses/raw");
    EXPECT_EQ(traces[0].requestHeaders,
              (std::vector<std::string>{"Content-Type: application/json", "Authorization: Bearer [redacted]"}));
    EXPECT_EQ(traces[0].responseStatus, 200);
    // The count is the length of the hidden text: "User:", a newline and "Hi" make 8. The
    // instructions stay readable.
    EXPECT_NE(traces[0].requestBody.find("\"input\": \"[redacted: 8]\""), std::string::npos);
    EXPECT_NE(traces[0].requestBody.find("\"instructions\": \"Be kind.\""), std::string::npos);

    auto lines = log_lines(project.path());
    ASSERT_EQ(lines.size(), 1u);
    const Json& line = lines[0];
    EXPECT_EQ(line["event"], "ai.provider_request");
    EXPECT_EQ(line["stage"], "initial");
    EXPECT_EQ(line["operationId"], "op_1_1");
    EXPECT_EQ(line["responseStatus"], 200);
    EXPECT_TRUE(line["error"].is_null());
    // The log keeps the request body in full, the writer's text included, where the trace replaces
    // it with a length. What the log hides is the token in the header.
    EXPECT_EQ(line["requestBody"], Json::parse(received[0].body));
    EXPECT_EQ(line["responseBody"]["id"], "gw_1");
    EXPECT_EQ(line["requestHeaders"][1], "Authorization: Bearer [redacted]");
    EXPECT_TRUE(line["id"].get<std::string>().starts_with("log_"));
    const std::string raw = folionest::testing::read_file(project / ".folionest/logs/ai-provider-requests.jsonl");
    // Searches the raw file rather than parsed fields, so the token is noticed wherever it might
    // land.
    EXPECT_EQ(raw.find("tok-123"), std::string::npos);
    EXPECT_TRUE(raw.starts_with(R"({"createdAt":)"));
}

TEST_F(Gateway, BlankTierAndDocumentAndNoProjectAreNull) {
    // A tier of nothing but spaces is sent as null, while the fixture's " flex " goes out with its
    // spaces: trimming decides whether there is a tier, not what is sent.
    call.executionTier = "   ";
    call.documentId = std::nullopt;
    call.projectFolder = std::nullopt;
    // Nothing is scripted here, so this relies on the fake answering an unscripted request with a
    // valid reply.
    ASSERT_TRUE(post_managed_responses_request(call, credentials(), body, traces));
    Json sent = fake.requests()[0].json();
    EXPECT_TRUE(sent["executionTier"].is_null());
    EXPECT_TRUE(sent["documentId"].is_null());
    EXPECT_TRUE(sent["projectId"].is_null());
}

TEST_F(Gateway, RepliesThatFailKeepTheTraceListTheirWay) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::string message;
    };
    // A blank message in a row stands for kManagedAIUnreadable. Only a non-blank message inside an
    // error object is passed on, spaces and all; a top-level message or an error that is a plain
    // string gives the general sentence. Token counts must be whole and not negative. The last
    // row's true makes the fake cut the body off after a 200.
    const std::vector<Case> cases = {
        {"not json", {200, "<html>"}, kManagedAIUnreadable},
        {"no usage", {200, R"({"id":"a","response":{}})"}, kManagedAIUnreadable},
        {"null usage", {200, R"({"id":"a","response":{},"usage":null})"}, ""},
        {"negative tokens",
         {200, R"({"id":"a","response":{},"usage":{"inputTokens":-1,"outputTokens":0,"cachedInputTokens":0}})"}, ""},
        {"fractional tokens",
         {200, R"({"id":"a","response":{},"usage":{"inputTokens":1.5,"outputTokens":0,"cachedInputTokens":0}})"}, ""},
        {"error message", {500, R"({"error":{"message":" Quota spent "}})"}, " Quota spent "},
        {"blank error message", {500, R"({"error":{"message":"   "}})"},
         "Folionest Managed AI could not complete the request."},
        {"top-level message", {502, R"({"message":"upstream"})"},
         "Folionest Managed AI could not complete the request."},
        {"string error", {400, R"({"error":"bad"})"}, "Folionest Managed AI could not complete the request."},
        {"dropped body", {200, "", "application/json", true}, kManagedAIUnreadable},
    };
    // An entry that is already there shows that failures keep earlier traces. The caller's list
    // grows as well: after the first case both it and the error's copy hold two entries.
    traces.push_back(ProviderRequestTrace{"earlier"});
    for (const auto& c : cases) {
        fake.script(c.reply);
        auto reply = post_managed_responses_request(call, credentials(), body, traces);
        ASSERT_FALSE(reply) << c.name;
        // The unbraced else belongs to this if, because the GoogleTest macros are built so that
        // they do not capture a following else.
        if (!c.message.empty()) EXPECT_EQ(reply.error().message, c.message) << c.name;
        else EXPECT_EQ(reply.error().message, kManagedAIUnreadable) << c.name;
        // A copy of the caller's list, ending with this request's entry.
        ASSERT_EQ(reply.error().requests.size(), traces.size()) << c.name;
        EXPECT_EQ(reply.error().requests.front().label, "earlier");
        EXPECT_EQ(reply.error().requests.back().responseStatus, c.reply.status) << c.name;
    }
    // One log line per request, readable or not. The "earlier" entry was only ever in the list, so
    // it does not count.
    EXPECT_EQ(log_lines(project.path()).size(), cases.size());
}

TEST_F(Gateway, AReplyThatGoesSilentEndsWithItsOwnSentence) {
    ScriptedReply stalled;
    // The JSON stops in the middle of an array, so the client cannot take what has arrived for a
    // whole reply.
    stalled.body = R"({"id":"gw_1","response":{"id":"r1","output":[)";
    stalled.stall = true;
    fake.script(stalled);
    call.idleTimeout = std::chrono::milliseconds(150);
    const auto start = std::chrono::steady_clock::now();
    auto reply = post_managed_responses_request(call, credentials(), body, traces);
    // The bound is far above 150 ms to allow for a slow machine, yet low enough to show that the
    // idle limit ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, kManagedAIStalled);
    ASSERT_EQ(reply.error().requests.size(), 1u);
    // The head had arrived before the silence, so the trace has a status beside its error.
    EXPECT_EQ(reply.error().requests[0].responseStatus, 200);
    EXPECT_EQ(reply.error().requests[0].error, "No byte of the reply arrived for 150 ms.");

    // A slow head is the service thinking, not a stall: only silence after it counts.
    ScriptedReply slow;
    slow.body = managed_reply("gw_2", folionest::testing::text_response("r2", "Late.")).dump();
    // Twice the 150 ms idle limit that is still set on call, so this would fail if the idle clock
    // ran before the head arrived.
    slow.headDelay = std::chrono::milliseconds(300);
    fake.script(slow);
    auto fine = post_managed_responses_request(call, credentials(), body, traces);
    ASSERT_TRUE(fine) << fine.error().message;
}

TEST_F(Gateway, AReplyThatTricklesInEndsAtItsTransferCeiling) {
    ScriptedReply drip;
    drip.body = managed_reply("gw_1", folionest::testing::text_response("r1", "A long, slow answer.")).dump();
    drip.dripEvery = std::chrono::milliseconds(50);
    fake.script(drip);
    call.idleTimeout = std::chrono::milliseconds(400);  // every byte comes well inside it
    // At 50 ms a step about 12 steps fit into 600 ms, far fewer than the body needs. Each step
    // arrives within the 400 ms idle limit, so only this ceiling can end the call.
    call.transferTimeout = std::chrono::milliseconds(600);
    const auto start = std::chrono::steady_clock::now();
    auto reply = post_managed_responses_request(call, credentials(), body, traces);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, kManagedAIOverdue);
    EXPECT_FALSE(reply.error().tierRefused);
    EXPECT_EQ(reply.error().requests.back().error, "The reply was not whole 600 ms after it began.");

    // Nor does a service that never answers hold the call past its whole ceiling.
    ScriptedReply silent;
    // The head would come after 1500 ms and the whole limit is 300 ms, so the call ends before any
    // reply has begun and the idle and transfer limits play no part.
    silent.headDelay = std::chrono::milliseconds(1500);
    silent.body = managed_reply("gw_2", folionest::testing::text_response("r2", "Late.")).dump();
    fake.script(silent);
    call.wholeTimeout = std::chrono::milliseconds(300);
    auto late = post_managed_responses_request(call, credentials(), body, traces);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, kManagedAIOverdue);
    // The writer sees the same sentence for both ceilings; the trace's error says which of them
    // was reached.
    EXPECT_EQ(late.error().requests.back().error, "The call took longer than 300 ms.");
}

// Only the service's own refusal of the tier marks a failure as worth another tier;
// a sentence that says "try again" never does.
TEST_F(Gateway, ATierRefusalIsTheServicesStatusOrCodeNeverItsWords) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        bool refused;
    };
    // A 429 or 503 is enough by itself, even with an empty body. With another status the error's
    // code or type has to say so, as the 400 and 500 rows show. The "words only" row has a fitting
    // message but no code, and so does not count.
    const std::vector<Case> cases = {
        {"429", {429, R"({"error":{"message":"Busy"}})"}, true},
        {"503 empty", {503, ""}, true},
        {"code", {400, R"({"error":{"message":"No.","code":"resource_unavailable"}})"}, true},
        {"type", {500, R"({"error":{"message":"No.","type":"flex_unavailable"}})"}, true},
        {"words only", {500, R"({"error":{"message":"Flex is busy at capacity, please try again."}})"}, false},
        {"cut", {200, "", "application/json", true}, false},
        {"captive portal", {200, "<html>Sign in, then try again</html>", "text/html"}, false},
        {"malformed", {200, R"({"id":"a","response":)"}, false},
        {"other code", {400, R"({"error":{"message":"No.","code":"invalid_request"}})"}, false},
    };
    for (const auto& c : cases) {
        fake.script(c.reply);
        auto reply = post_managed_responses_request(call, credentials(), body, traces);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().tierRefused, c.refused) << c.name;
    }
}

TEST_F(Gateway, AForeignPageIsUnreadableWithTheDetailInTheTrace) {
    fake.script({200, "<html><body>Sign in to the hotel Wi-Fi</body></html>", "text/html"});
    auto reply = post_managed_responses_request(call, credentials(), body, traces);
    ASSERT_FALSE(reply);
    // Spelled out instead of using the constant, so a change to the wording the writer reads fails
    // here.
    EXPECT_EQ(reply.error().message,
              "Folionest Managed AI sent an answer that could not be read. Check your connection and try again.");
    // The page itself and the reason it could not be read are kept for diagnosis; the writer's
    // sentence quotes neither.
    const auto& trace = reply.error().requests.back();
    EXPECT_EQ(trace.responseBody, "<html><body>Sign in to the hotel Wi-Fi</body></html>");
    EXPECT_TRUE(trace.error.has_value());
}

// A token too short to be a secret is never searched for: the reply reads as sent.
TEST(GatewayShortToken, TheReplyReadsAsItCame) {
    // With a token of one letter, masking would replace every t in the reply, which is why the
    // scripted sentence is full of them.
    GatewayFake fake("t");
    TempDir project;
    std::vector<ProviderRequestTrace> traces;
    ManagedResponsesCall call{project.path(), std::nullopt, std::nullopt, "ai_chat", "op", "initial"};
    fake.script_managed("gw_1", folionest::testing::text_response("r1", "The tide turned at twilight."));
    auto reply = post_managed_responses_request(call, {fake.origin(), "t"}, Json{{"model", "m"}}, traces);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->usage.outputTokens, 5u);
    EXPECT_EQ(reply->response["output"][0]["content"][0]["text"], "The tide turned at twilight.");
    EXPECT_EQ(traces.back().responseBody.find("[redacted]"), std::string::npos);
    // The limit lies between 7 and 8 characters: 1234567 stays and 12345678 is masked. The short
    // one also begins the long one, so searching for it would have left "[redacted]8" behind.
    EXPECT_EQ(redact_secrets("a 1234567 b 12345678", {"1234567", "12345678"}), "a 1234567 b [redacted]");
}

TEST_F(Gateway, ExtraMembersAreIgnoredAndTheCharsetIsHonoured) {
    // E9 is é in ISO-8859-1 but is not valid UTF-8 on its own, so the body has to be converted by
    // its declared charset before it is parsed. The id then comes back as the two bytes C3 A9.
    const std::string latin1 = "{\"id\":\"caf\xE9\",\"extra\":1,\"response\":{},\"usage\":{\"inputTokens\":1,"
                               "\"outputTokens\":2,\"cachedInputTokens\":0,\"more\":true}}";
    fake.script({200, latin1, "application/json; charset=ISO-8859-1"});
    auto reply = post_managed_responses_request(call, credentials(), body, traces);
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->id, "caf\xC3\xA9");
}

TEST_F(Gateway, AnUnsentRequestLeavesTheCallersListAndLogsTheError) {
    traces.push_back(ProviderRequestTrace{"earlier"});
    const std::vector<ManagedAICredentials> unsendable = {
        {folionest::testing::closed_port_origin(), "tok"},
        // A token that would split the header is never sent.
        {fake.origin(), "tok\r\nX-Injected: 1"},
        {fake.origin(), std::string("tok\x7F")},
    };
    for (const auto& creds : unsendable) {
        auto reply = post_managed_responses_request(call, creds, body, traces);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message, "Folionest Managed AI could not complete the request.");
        // Unlike a reply that fails, a request that was not sent gives an error holding its own
        // entry alone, without "earlier", and the caller's list stays at one.
        ASSERT_EQ(reply.error().requests.size(), 1u);
        const auto& entry = reply.error().requests[0];
        EXPECT_FALSE(entry.responseStatus);
        // The trace writes "(empty)" for a body that does not exist, while the log below has null.
        EXPECT_EQ(entry.responseBody, "(empty)");
        EXPECT_TRUE(entry.error && !entry.error->empty());
        EXPECT_EQ(entry.requestHeaders[1], "Authorization: Bearer [redacted]");
    }
    EXPECT_EQ(traces.size(), 1u);
    // Two of the three addresses are the fake's own, so the bad tokens were stopped before
    // anything was sent.
    EXPECT_EQ(fake.request_count(), 0u);
    auto lines = log_lines(project.path());
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_TRUE(line["responseStatus"].is_null());
        EXPECT_TRUE(line["responseBody"].is_null());
        EXPECT_TRUE(line["error"].is_string());
    }
    const std::string raw = folionest::testing::read_file(project / ".folionest/logs/ai-provider-requests.jsonl");
    // The refused token must not reach the log through the error text either.
    EXPECT_EQ(raw.find("X-Injected"), std::string::npos);
}

TEST(GatewayTraceText, RedactsTruncatesAndKeepsOnlyTheError) {
    // The number is the count of elements for an array or object and the length for a string:
    // three items give 3, "abcd" gives 4, an empty object gives 0. The prompt inside tools shows
    // that nested members are covered too.
    Json body = {{"input", Json::array({1, 2, 3})},
                 {"instructions", "keep"},
                 {"tools", Json::array({{{"prompt", "abcd"}, {"name", "t"}}})},
                 {"messages", Json::object()}};
    Json redacted = redact_request_body(body);
    EXPECT_EQ(redacted["input"], "[redacted: 3]");
    EXPECT_EQ(redacted["instructions"], "keep");
    EXPECT_EQ(redacted["tools"][0]["prompt"], "[redacted: 4]");
    EXPECT_EQ(redacted["messages"], "[redacted: 0]");

    // Over the limit, the first 12000 characters are kept and the marker is added after them, so
    // the result is slightly longer than 12000.
    const std::string long_text(20000, 'x');
    EXPECT_EQ(format_response_body_for_trace(long_text), std::string(12000, 'x') + "\n... [truncated]");
    EXPECT_EQ(format_response_body_for_trace(" \n "), "(empty)");
    // When the reply has an error, only that member is traced; the id is dropped.
    EXPECT_EQ(format_response_body_for_trace(R"({"id":"a","error":{"code":1}})"),
              "{\n  \"error\": {\n    \"code\": 1\n  }\n}");
    // Characters, not bytes, are counted.
    std::string accents;
    // 12001 characters of two bytes each are one over the limit. The cut leaves 12000 of them, or
    // 24000 bytes; counting bytes would have kept only 6000.
    for (int i = 0; i < 12001; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(truncate_trace_text(accents).size(), 24000u + std::string("\n... [truncated]").size());
    // A body that is not an object has no error to read, so the fallback is returned.
    EXPECT_EQ(managed_ai_error_message(Json::array(), "fallback"), "fallback");
}

TEST(GatewayTraceText, PrettyTextIsTheIndentedDumpCutToSize) {
    Json wide = Json::array();
    for (int i = 0; i < 3000; ++i) wide.push_back({{"n", i}, {"s", "x\ty"}, {"e", Json::object()}});
    Json deep = Json::array();
    // Each round wraps the last value one level deeper. The indentation alone passes 12000
    // characters at about level 108, so the cut falls among the opening brackets, before any
    // number is written.
    for (int i = 0; i < 200; ++i) deep = Json::array({deep, i});
    // Bracket, newline, two spaces and a quote make 5 characters, the first string brings that to
    // 11995, and its closing quote, the comma, the newline and two spaces make exactly 12000. The
    // cut falls right before the second string.
    Json longStrings = Json::array({std::string(11990, 'a'), std::string(5000, 'b')});
    Json accents = Json{{"k", std::string(30000, 'x')}};
    for (int i = 0; i < 13000; ++i) accents["\xC3\xA9" + std::to_string(i)] = "\xE2\x82\xAC";
    const std::vector<Json> values = {
        Json::parse(R"({"a":[1,2.5,-3e-7,true,null,"q\"u\n"],"b":{},"c":[],"\u00e9":"\u00fc"})"),
        Json(std::string(20000, 'q')), wide, deep, longStrings, accents, Json(nullptr), Json::array()};
    // The plain way, dumping everything and then cutting, is the reference. pretty_trace_json must
    // give the same text for short values, which stay whole, and for long ones.
    for (const auto& value : values)
        EXPECT_EQ(pretty_trace_json(value), truncate_trace_text(value.dump(2, ' ', false, Json::error_handler_t::replace)))
            << value.dump().substr(0, 80);
}

TEST(ManagedImage, SendsTheImageEnvelopeAndTracesOnlyFailures) {
    GatewayFake fake;
    TempDir project;
    // The slash at the end must not be doubled in the request path.
    ManagedAICredentials creds{fake.origin() + "/", fake.token()};
    Json body = {{"prompt", "a lighthouse"}, {"size", "1024x1024"}};
    auto ok = request_managed_image({Json("ref-a"), Json("ref-b")}, creds, "image_generation", project.path(), "edits",
                                    body, std::nullopt);
    ASSERT_TRUE(ok) << ok.error().message;
    auto sent = fake.requests().at(0);
    EXPECT_EQ(sent.path, "/v1/ai/images");
    // The image envelope has an endpoint and a list of images beside the body, and no
    // executionTier. A missing document is written as null, not left out.
    EXPECT_EQ(sent.body, R"({"documentId":null,"feature":"image_generation","input":{"body":{"prompt":"a lighthouse",)"
                         R"("size":"1024x1024"},"endpoint":"edits","images":["ref-a","ref-b"]},"projectId":")" +
                             project.path().string() + R"("})");
    // Image calls leave the request log alone, unlike the responses calls above.
    EXPECT_FALSE(std::filesystem::exists(project / ".folionest/logs/ai-provider-requests.jsonl"));

    // Valid JSON, but without usage. The writer gets the general unreadable sentence and the trace
    // names the missing field.
    fake.script({200, R"({"id":"x","response":{}})"});
    auto invalid = request_managed_image({}, creds, "image_generation", project.path(), "generations", body, "d");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message, kManagedAIUnreadable);
    ASSERT_EQ(invalid.error().requests.size(), 1u);
    EXPECT_EQ(invalid.error().requests[0].error, "missing field `usage`");

    // Nothing is scripted: the fake refuses the wrong token by itself with a 401, and its own
    // message is what the writer sees.
    auto refused = request_managed_image({}, {fake.origin(), "wrong"}, "image_generation", project.path(),
                                         "generations", body, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The access token was refused.");
    ASSERT_EQ(refused.error().requests.size(), 1u);
    EXPECT_EQ(refused.error().requests[0].responseStatus, 401);
    // "a lighthouse" has 12 characters, so the prompt is hidden here in the same way as input.
    EXPECT_NE(refused.error().requests[0].requestBody.find("[redacted: 12]"), std::string::npos);

    fake.script({502, " upstream died ", "text/plain"});
    auto bad = request_managed_image({}, creds, "image_generation", project.path(), "generations", body, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Folionest Managed AI could not generate the image.");
    // The plain text body is traced without its outer spaces, while the writer gets the general
    // image sentence because there is no error object to quote.
    EXPECT_EQ(bad.error().requests.at(0).responseBody, "upstream died");

    auto unsent = request_managed_image({}, {folionest::testing::closed_port_origin(), "t"}, "image_generation",
                                        project.path(), "generations", body, std::nullopt);
    ASSERT_FALSE(unsent);
    EXPECT_EQ(unsent.error().message, "Folionest Managed AI could not generate the image.");
    EXPECT_FALSE(unsent.error().requests.at(0).responseStatus);
    EXPECT_TRUE(unsent.error().requests.at(0).error);
}

// A busy service that names its wait: a short one is waited for and the
// request sent again (a Cancel ends the wait at once); a long one, or a date,
// is told to the writer.
TEST_F(Gateway, RetryAfterIsWaitedForWhenShortAndToldWhenLong) {
    const Json busy{{"error", {{"message", "Busy."}}}};
    ScriptedReply shortWait{503, busy.dump()};
    shortWait.headers = {{"Retry-After", "1"}};
    fake.script(shortWait);
    // Queued behind the 503, so the second attempt within the same call receives it.
    fake.script_managed("gw_2", folionest::testing::text_response("resp_2", "Hello"));
    const auto start = std::chrono::steady_clock::now();
    auto waited = post_managed_responses_request(call, credentials(), body, traces);
    ASSERT_TRUE(waited) << waited.error().message;
    EXPECT_EQ(waited->id, "gw_2");
    // Slightly under the one second asked for, so that timer rounding does not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(950));
    EXPECT_EQ(fake.request_count(), 2u);
    // Both attempts are logged, the refused one included.
    EXPECT_EQ(log_lines(project.path()).size(), 2u);

    // Retry-After: 20, and the writer cancels a moment later.
    ScriptedReply twenty{503, busy.dump()};
    twenty.headers = {{"Retry-After", "20"}};
    fake.script(twenty);
    // Atomic because the canceller thread writes it while the call reads it. The lambda below
    // holds a reference, so the flag has to outlive the call.
    std::atomic<bool> cancelled{false};
    // A copy, so that the cases further down run on call without a cancel hook.
    ManagedResponsesCall cancellable = call;
    cancellable.cancelled = [&] { return cancelled.load(); };
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancelled = true;
    });
    const auto before = std::chrono::steady_clock::now();
    auto stopped = post_managed_responses_request(cancellable, credentials(), body, traces);
    // Joined before the ASSERT, which returns from the test on failure: destroying a thread that
    // is still joinable ends the whole program.
    canceller.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "Request canceled.");
    // The cancel comes after 300 ms, so 3 seconds is ample, while sitting out the wait would take
    // 20.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    // Two requests from the first part and one from this one: a canceled wait is not followed by
    // another attempt.
    EXPECT_EQ(fake.request_count(), 3u);

    struct Case {
        std::string retryAfter;
        std::string message;
    };
    // 600 seconds are told as 10 minutes, while 90 stay in seconds. The wait until a fixed date
    // depends on the day the test runs, so that row has no message and only the ending " hours."
    // is checked.
    const std::vector<Case> cases = {
        {"600", "Folionest Managed AI is busy right now. Try again in about 10 minutes."},
        {"90", "Folionest Managed AI is busy right now. Try again in about 90 seconds."},
        {"Wed, 21 Oct 2099 07:28:00 GMT", ""},
    };
    for (const auto& c : cases) {
        ScriptedReply longWait{429, busy.dump()};
        longWait.headers = {{"Retry-After", c.retryAfter}};
        fake.script(longWait);
        // The fake's count runs on through the whole test, so each case compares with its own
        // starting point: one more request means no retry.
        const std::size_t sent = fake.request_count();
        auto told = post_managed_responses_request(call, credentials(), body, traces);
        ASSERT_FALSE(told) << c.retryAfter;
        EXPECT_EQ(fake.request_count(), sent + 1) << c.retryAfter;
        // The same 429 without a Retry-After header counts as a tier refusal in the test above; a
        // long named wait takes that away, so the failure is not marked as worth another tier.
        EXPECT_FALSE(told.error().tierRefused) << c.retryAfter;
        if (!c.message.empty()) EXPECT_EQ(told.error().message, c.message);
        else EXPECT_TRUE(told.error().message.ends_with(" hours.")) << told.error().message;
    }
}

}  // namespace
}  // namespace folionest::providers
