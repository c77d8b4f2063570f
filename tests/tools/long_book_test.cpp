// A chat on a 5,840-chapter book against the loopback gateway: each request
// and tool result stays within its budget, names what it left out, reads the
// book once per call, and a Cancel stops the turn in the back end.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "ai/chat/character_context.hpp"
#include "ai/tools/manuscript_tools.hpp"
#include "core/text.hpp"
#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/app_calls.hpp"
#include "support/opened_files.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::tools {
namespace {

using namespace folionest::testing;
namespace fs = std::filesystem;

// Runs the chat and its manuscript tools on a generated book of some 11.7 million characters, far
// beyond what one request may carry. The book is written once and shared by the tests, while each
// test gets its own gateway and recorder. Two tests send a turn through the fake gateway and
// measure the request bodies it received, one calls the tool function directly and counts the
// files opened, and the last cancels a turn that the gateway keeps hanging.
constexpr std::size_t kChapters = 5840;

// Writes the low 32 bits as eight hex digits, lowest digit first; 1 gives 61dd5cb6. The multiplier
// is odd, so different chapter numbers below 2^32 cannot share a name. The names do not sort in
// chapter order, so reading order has to come from the front matter.
std::string hex_name(std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    std::size_t v = n * 2654435761u + 0xcd8e6365u;
    for (int i = 0; i < 8; ++i, v >>= 4) out += digits[v & 15];
    return out;
}

// Chapters with no heading and no title, named as the app names new ones, of
// about 2,000 characters in whole sentences.
struct LongBook : ::testing::Test {
    // Shared by all tests of the suite, because writing 5,840 files for each one would be slow. A
    // test must leave the chapters as they are, and whatever it adds to the folder stays there for
    // the next.
    static inline TempDir* book = nullptr;
    static void SetUpTestSuite() {
        book = new TempDir;
        write_file(*book / "book.md", "---\ntitle: Long\n---\n");
        for (std::size_t n = 1; n <= kChapters; ++n) {
            std::string text = "---\ninclude_in_manuscript: true\norder: " + std::to_string(n) + "\n---\n\n";
            // Stops at the first whole sentence that brings the file, front matter included, to
            // 2,000 bytes or more, so no chapter ends in the middle of a sentence.
            for (int k = 1; text.size() < 2000; ++k)
                text += "In part " + std::to_string(n) + " the traveller crossed river number " + std::to_string(k) +
                        " and wrote about it carefully. ";
            text += "\n";
            write_file(*book / "manuscript" / ("chapter-" + hex_name(n) + ".md"), text);
        }
    }
    static void TearDownTestSuite() {
        delete book;
        book = nullptr;
    }
    // Made anew for each test, so request counts start from zero even though the book is shared.
    GatewayFake gateway;
    EventRecorder recorder;
    static std::string last_path() { return "manuscript/chapter-" + hex_name(kChapters) + ".md"; }
    // Every request carries the operation id "ui-long", which is the name the cancel test uses to
    // stop its turn.
    Json request(const std::string& persona, const std::string& question) {
        return Json{{"projectPath", book->path().string()},
                    {"provider", "openai"},
                    {"mode", "chat"},
                    {"personaId", persona},
                    {"model", ""},
                    {"messages", Json::array({{{"role", "user"}, {"content", question}}})},
                    {"aiGatewayUrl", gateway.origin()},
                    {"aiAccessToken", gateway.token()},
                    {"clientOperationId", "ui-long"}};
    }
    // Blocks until the turn is over, so a test that has to act during a turn must run this on
    // another thread.
    Answer turn(const Json& r) { return call_with_app(*recorder.handle(), "generate_ai_chat_response", {{"request", r}}); }
};

// Every excerpt ends at a sentence's end, never inside a word.
void expect_whole_sentences(const std::string& markdown) {
    // Looks at the character just before each marker's newline. Text without a marker passes,
    // since there is no cut to check.
    for (std::size_t at = markdown.find("\n[truncated]"); at != std::string::npos;
         at = markdown.find("\n[truncated]", at + 1))
        EXPECT_EQ(markdown[at - 1], '.') << markdown.substr(at - 40, 60);
}

TEST_F(LongBook, TheCharacterChatAtTheEndSendsItsBudgetNearestFirst) {
    Answer context = call_command("get_character_chat_manuscript_context",
                                  {{"request", Json::array({book->path().string(), "end-of-unit", last_path()})}});
    ASSERT_TRUE(context.ok) << context.text.substr(0, 200);
    const Json result = context.json();
    const std::string markdown = result["manuscriptContextMarkdown"];
    EXPECT_LE(core::utf8_length(markdown), 48'000u);
    // The last chapters, in reading order, the last one last; the earlier ones named in one line.
    const auto paths = result["sourcePaths"];
    ASSERT_GT(paths.size(), 10u);
    EXPECT_EQ(paths.back(), last_path());
    EXPECT_EQ(result["leftOutCount"], kChapters - paths.size());
    // Builds the count with a thousands comma by hand. The last three digits are padded with
    // zeros: 5007 splits into 5 and 7, and becomes "5,007". This form needs at least 1,000
    // documents left out.
    const std::size_t leftOut = kChapters - paths.size();
    std::string three = std::to_string(leftOut % 1000);
    three.insert(0, 3 - three.size(), '0');
    EXPECT_TRUE(markdown.starts_with("(Left out to stay within the 48,000-character reading budget: the " +
                                     std::to_string(leftOut / 1000) + "," + three +
                                     " earlier documents, from \"Chapter 1\" to"))
        << markdown.substr(0, 200);
    // An untitled chapter is called by its place in the book. The next check makes sure that the
    // file name is not used as a title instead.
    EXPECT_NE(markdown.find("\ntitle: Chapter 5840\n"), std::string::npos);
    EXPECT_EQ(markdown.find("title: chapter-"), std::string::npos);
    expect_whole_sentences(markdown);

    // The question the chat sends with it stays that size on the wire.
    Json ask = request("editorial-board", markdown + "\n\nWhat does the traveller want?");
    Answer answer = turn(ask);
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
    ASSERT_EQ(gateway.request_count(), 1u);
    // 48,000 for the context, with 40,000 on top for everything else in the body, such as the
    // question, the instructions and the JSON around them.
    EXPECT_LT(gateway.requests()[0].body.size(), 48'000u + 40'000u);
}

TEST_F(LongBook, GetBookSendsWholeChaptersWithinItsBudgetAndSaysWhatItLeftOut) {
    // The first reply asks for the tool and the second ends the turn with text. Two requests are
    // therefore expected, and the tool's output travels in the second.
    gateway.script_managed("gw_1", text_response("r1", "", Json::array({function_call_item("c1", "get_book")})));
    gateway.script_managed("gw_2", text_response("r2", "A long road."));
    Json ask = request("first-time-reader", "Read it.");
    // The open chapter lies mid-book, so a selection that simply filled its budget from the first
    // or the last chapter could miss it.
    ask["sourceDocumentId"] = "manuscript/chapter-" + hex_name(3000) + ".md";
    Answer answer = turn(ask);
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
    // The outcome of the turn is a field of its own inside the answer; a cancelled turn reports
    // false there, with a message.
    ASSERT_EQ(answer.json()["ok"], true) << answer.json()["message"];
    const auto received = gateway.requests();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_LT(received[1].body.size(), kBookReadingBudgetChars + 200'000u);
    // The output is a JSON document held as a string inside the request's JSON, so it needs a
    // second parse.
    const Json output = Json::parse(received[1].json()["input"]["body"]["input"][0]["output"].get<std::string>());
    const auto& contexts = output["contexts"];
    ASSERT_GT(contexts.size(), 100u);
    std::size_t chars = 0;
    bool holdsCurrent = false;
    for (const auto& c : contexts) {
        chars += core::utf8_length(c["content"].get<std::string>());
        // A chapter is sent whole or not at all; none may be marked as shortened to fit the
        // budget.
        EXPECT_FALSE(c.contains("truncated"));
        holdsCurrent = holdsCurrent || c["path"] == ask["sourceDocumentId"];
    }
    EXPECT_LE(chars, kBookReadingBudgetChars);
    EXPECT_TRUE(holdsCurrent);
    EXPECT_EQ(output["unitCount"], kChapters);
    EXPECT_EQ(output["returnedUnitCount"], contexts.size());
    // The gaps are reported as two entries, not chapter by chapter, which keeps the list short
    // however many chapters are left out.
    EXPECT_EQ(output["leftOut"].size(), 2u);
    const std::string summary = output["summary"];
    EXPECT_TRUE(summary.starts_with("Returned " + std::to_string(contexts.size()) + " of 5,840 included units")) << summary;
    EXPECT_NE(summary.find("\"Chapter 1\" to \"Chapter "), std::string::npos) << summary;
    // The summary must name the tool with which the model can ask for chapters that were left out.
    EXPECT_NE(summary.find("get_manuscript_context"), std::string::npos);
    // The tool's result names paths inside the book only.
    EXPECT_EQ(received[1].json()["input"]["body"]["input"][0]["output"].get<std::string>().find(book->path().string()),
              std::string::npos);
}

TEST_F(LongBook, FourHundredReferencesReadTheBookOnceAndTwelveAtMost) {
    Json refs = Json::array();
    for (int n = 1; n <= 400; ++n) refs.push_back("Chapter " + std::to_string(n));
    providers::GenerateAIResponseRequest plain;
    plain.projectPath = book->path().string();
    // Has to exist before the call, so that the files opened during it are recorded; take()
    // collects them afterwards.
    OpenedFiles opened(book->path());
    const auto start = std::chrono::steady_clock::now();
    const Json result = get_manuscript_context(book->path(), plain, Json{{"refs", refs}});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(result["contexts"].size(), kMaxReferencesPerCall);
    // Index 11 is the twelfth and last context, so the first references are the ones served, in
    // the order asked. The other 388 come back as missing, with the limit as the reason.
    EXPECT_EQ(result["contexts"][11]["title"], "Chapter 12");
    ASSERT_EQ(result["missingRefs"].size(), 400u - kMaxReferencesPerCall);
    EXPECT_EQ(result["missingRefs"][0]["message"], kTooManyReferences);
    // One walk of the book, then the twelve documents read.
    const auto files = opened.take();
    std::size_t chapterOpens = 0;
    for (const auto& f : files) chapterOpens += f.find("/chapter-") != std::string::npos;
    // At most 5,840 + 12 = 5,852 opens. Walking the book again for each of the twelve references
    // would take over 70,000.
    EXPECT_LE(chapterOpens, kChapters + kMaxReferencesPerCall);
    EXPECT_LT(took, std::chrono::seconds(30));
}

TEST_F(LongBook, ACancelStopsTheTurnInTheBackEnd) {
    ScriptedReply held;
    held.hang = true;
    gateway.script(held);
    Json ask = request("editorial-board", "Where does the road go?");
    // The launch policy matters: a deferred call would not start until get(), and the gateway
    // would never see the request. The lambda refers to ask, which is declared earlier and so
    // outlives the future, whose destructor waits for the thread.
    auto running = std::async(std::launch::async, [&] { return turn(ask); });
    // Waits up to three seconds for the request to reach the gateway, so that the cancel hits a
    // turn waiting for its reply and not one that has yet to send.
    for (int i = 0; i < 300 && gateway.hanging() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(gateway.hanging(), 1u);
    const auto cancelledAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(call_command("cancel_ai_chat_response", {{"request", {{"operationId", "ui-long"}}}}).ok);
    // Bounds the wait, since get() on a turn that ignored the cancel would block. The tighter
    // two-second limit follows as its own check.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));
    const Json reply = running.get().json();
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["message"], "Request canceled.");
    // The folder is shared, so this also relies on no earlier test having left such a file in it.
    EXPECT_FALSE(fs::exists(book->path() / ".folionest/provenance.jsonl"));
    // Still one request: the cancelled turn was not sent again.
    EXPECT_EQ(gateway.request_count(), 1u);
    // A blank id is refused with an error rather than taken as a request to cancel nothing.
    EXPECT_EQ(call_command("cancel_ai_chat_response", {{"request", {{"operationId", " "}}}}).error(),
              "Name the chat request to cancel.");
}

}  // namespace
}  // namespace folionest::ai::tools
