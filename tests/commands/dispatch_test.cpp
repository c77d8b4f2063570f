// Dispatch by exact name, answers exactly once on every path, and the generic
// wrappers of each argument form.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/table.hpp"
#include "commands/wrap.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"

namespace folionest::commands {
namespace {

// Builds command calls by hand and sends them either through dispatch_ipc_command, which looks the
// name up, or straight to run_wrapper with a chosen wrapper. The channel made by call_of writes
// into a local Answer, so a test can check how often a call was answered, with what status and
// with what JSON. Small functions that throw, echo or return fixed values serve as command bodies.
// The asynchronous test uses a promise instead, because its answer comes from another thread.
struct Answer {
    int count = 0;
    bool ok = false;
    std::string json;
};

// A call whose answers are counted on the calling thread.
CommandCall call_of(std::string name, const std::string& args, Answer& answer) {
    CommandCall call;
    call.name = std::move(name);
    // Malformed text throws here, so args must be complete JSON, "{}" when there is nothing to
    // pass.
    call.args.value = Json::parse(args);
    // The channel keeps a reference to the Answer, which must therefore outlive the call. Counting
    // instead of setting a flag is what makes a second answer visible.
    call.answer = core::AnswerChannel([&answer](bool ok, const std::string& json) {
        ++answer.count;
        answer.ok = ok;
        answer.json = json;
    });
    return call;
}

// Errors arrive as a JSON string, so quotes and escapes are undone before comparing. It throws if
// the answer is not a JSON string.
std::string sentence(const Answer& a) { return Json::parse(a.json).get<std::string>(); }

TEST(Dispatch, UnknownNamesAreNotHandled) {
    // The names vary case, trailing space, hyphens, emptiness and length: twelve_chars does have
    // 12 characters and the long one 49.
    for (const char* name : {"Read_pdf_file", "read_pdf_file ", "read-pdf-file", "", "twelve_chars",
                             "a_name_that_is_forty_nine_characters_long_abcdefg", "plugin:dialog|open"}) {
        Answer a;
        EXPECT_FALSE(dispatch_ipc_command(call_of(name, "{}", a))) << name;
        // A false return has to leave the channel untouched, since a caller that then reports the
        // unknown name would otherwise answer twice.
        EXPECT_EQ(a.count, 0) << name;
    }
    EXPECT_EQ(command_not_found("read-pdf-file"), "Command read-pdf-file not found");
}

TEST(Dispatch, TableHoldsEveryCommandOnce) {
    std::size_t async = 0;
    for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
        const auto& spec = kCommandTable[i];
        // Compares addresses: the lookup has to return the table's own entry.
        EXPECT_EQ(find_command(spec.name), &spec);
        if (i) {
            // Strictly less, so a repeated name fails just like one out of order.
            EXPECT_LT(kCommandTable[i - 1].name, spec.name);
        }
        if (spec.mode == CommandMode::async) ++async;
    }
    // Adding an asynchronous command, or changing a command's mode, means changing this count too.
    EXPECT_EQ(async, 22u);
    EXPECT_EQ(find_command("generate_book_preview_pdf")->mode, CommandMode::sync);
    EXPECT_EQ(find_command("build_act_summary_input_for_manuscript_unit")->mode, CommandMode::async);
}

TEST(Dispatch, SynchronousCommandAnswersBeforeReturning) {
    Answer a;
    ASSERT_TRUE(dispatch_ipc_command(call_of("append_sidebar_timing_log", "{}", a)));
    // Read without any waiting, so the answer must be in place when dispatch returns.
    EXPECT_EQ(a.count, 1);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(sentence(a), "invalid args `request` for command `append_sidebar_timing_log`: command "
                           "append_sidebar_timing_log missing required key request");
}

TEST(Dispatch, AsynchronousCommandAnswersFromTheWorkerPool) {
    std::promise<std::pair<std::string, std::thread::id>> done;
    auto answered = done.get_future();
    // No arguments are set; the default value must end in the same missing-key sentence as "{}"
    // does.
    CommandCall call;
    call.name = "generate_book_snapshot_message";
    call.answer = core::AnswerChannel([&done](bool, const std::string& json) {
        done.set_value({Json::parse(json).get<std::string>(), std::this_thread::get_id()});
    });
    ASSERT_TRUE(dispatch_ipc_command(std::move(call)));
    // Ten seconds is a limit for a lost answer, not a delay: the wait ends as soon as the promise
    // is set.
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [text, thread] = answered.get();
    EXPECT_EQ(text, "invalid args `request` for command `generate_book_snapshot_message`: command "
                    "generate_book_snapshot_message missing required key request");
    // The id was taken inside the answer callback, so a handler run inline on this thread fails
    // here.
    EXPECT_NE(thread, std::this_thread::get_id());
}

// The exception's own text becomes the error sentence, word for word.
core::CommandOutcome throws_runtime(const CommandCall&) { throw std::runtime_error("The disk went away."); }
// An int carries no message, so the expected sentence is built from the command's name instead.
core::CommandOutcome throws_other(const CommandCall&) { throw 42; }
// The first answer wins: the later exception must neither add a second answer nor turn the success
// into a failure.
core::CommandOutcome answers_itself(const CommandCall& call) {
    call.answer.resolve(OrderedJson("early"));
    throw std::runtime_error("late failure");
}

TEST(Dispatch, EveryCallIsAnsweredExactlyOnce) {
    struct Row {
        CommandWrapper wrapper;
        bool ok;
        std::string json;
    } rows[] = {
        {throws_runtime, false, R"("The disk went away.")"},
        {throws_other, false, R"("Command some_command failed unexpectedly.")"},
        {answers_itself, true, R"("early")"},
        {nullptr, false, R"("Command some_command is not available yet.")"},
    };
    for (const auto& row : rows) {
        Answer a;
        // Goes past the command table, so some_command need not be a name listed there. A null
        // wrapper still has to produce an answer.
        run_wrapper(call_of("some_command", "{}", a), row.wrapper);
        EXPECT_EQ(a.count, 1);
        EXPECT_EQ(a.ok, row.ok);
        EXPECT_EQ(a.json, row.json);
    }
}

// Passes the arguments through text and back, so the answer shows what reached the wrapper.
core::CommandOutcome echoes(const CommandCall& call) { return OrderedJson::parse(call.args.value.dump()); }

TEST(Dispatch, ArgumentsNestedTooDeeplyNeverReachTheDecoders) {
    Answer deep;
    CommandCall call = call_of("some_command", "{}", deep);
    // Each step adds an object under "request" and moves the pointer into it, giving 100000
    // levels. Building the value directly leaves the text parser out, so the refusal has to come
    // from run_wrapper.
    Json* at = &call.args.value;
    for (int i = 0; i < 100000; ++i) at = &(*at)["request"];
    *at = "bottom";
    run_wrapper(call, echoes);
    EXPECT_EQ(deep.count, 1);
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(sentence(deep), core::kJsonTooDeepMessage);

    Answer shallow;
    run_wrapper(call_of("some_command", R"({"request":[[["ok"]]]})", shallow), echoes);
    EXPECT_EQ(shallow.json, R"({"request":[[["ok"]]]})");
}

// Bodies for the wrapper forms.
std::expected<std::string, std::string> join3(std::string a, std::string b, std::string c) { return a + "|" + b + "|" + c; }
std::expected<std::string, std::string> parent(std::optional<std::string> p) { return p.value_or("<none>"); }
std::expected<void, std::string> nothing() { return {}; }
int cannot_fail() { return 7; }
std::expected<std::optional<std::string>, std::string> absent_record() { return std::nullopt; }
std::expected<std::string, std::string> folder(const core::ApplicationHandle& app) { return app.appConfigDir.string(); }
// A one-field request, accepted as an object or as an array in field order: ["/p"] below gives
// projectPath "/p".
struct PathRequest {
    std::string projectPath;
};
FOLIONEST_REQUEST(PathRequest, REQUIRED(projectPath))
std::expected<std::string, std::string> with_app(const core::ApplicationHandle&, PathRequest r) { return r.projectPath; }

TEST(Wrappers, StringKeysAreReadInOrder) {
    constexpr auto w = string_keys_wrapper<&join3, "projectPath", "documentPath", "assetRef">;
    // Keys are read left to right and the first bad one decides the error. With {"documentPath":5}
    // the missing projectPath is reported, not the number. An unlisted key such as x is ignored,
    // and null counts as a wrong type, not as missing.
    const std::pair<const char*, std::string> cases[] = {
        {R"({"projectPath":"p","documentPath":"d","assetRef":"a","x":1})", "ok:\"p|d|a\""},
        {R"({"projectPath":"p","documentPath":"d"})",
         "invalid args `assetRef` for command `resolve_asset`: command resolve_asset missing required key assetRef"},
        {R"({"documentPath":5})",
         "invalid args `projectPath` for command `resolve_asset`: command resolve_asset missing required key projectPath"},
        {R"({"projectPath":null})",
         "invalid args `projectPath` for command `resolve_asset`: invalid type: null, expected a string"},
    };
    for (const auto& [args, want] : cases) {
        Answer a;
        run_wrapper(call_of("resolve_asset", args, a), w);
        EXPECT_EQ(a.ok ? "ok:" + a.json : sentence(a), want) << args;
    }
}

// For the optional string, a missing key and null both mean no value, while 3 is still refused.
// The forms without arguments do not look at them, so an array flagged as bytes passes. The record
// form reads its own key, here preferences, and does not fall back to request.
TEST(Wrappers, OtherForms) {
    struct Row {
        CommandWrapper wrapper;
        const char* args;
        bool bytes;
        std::string json;
    } rows[] = {
        {optional_string_wrapper<&parent, "parentPath">, "{}", false, R"("<none>")"},
        {optional_string_wrapper<&parent, "parentPath">, R"({"parentPath":null})", false, R"("<none>")"},
        {optional_string_wrapper<&parent, "parentPath">, R"({"parentPath":"/lib"})", false, R"("/lib")"},
        {optional_string_wrapper<&parent, "parentPath">, R"({"parentPath":3})", false,
         R"("invalid args `parentPath` for command `c`: invalid type: integer `3`, expected a string")"},
        {no_args_wrapper<&nothing>, "[1,2]", true, "null"},
        {no_args_wrapper<&cannot_fail>, "{}", false, "7"},
        {no_args_wrapper<&absent_record>, "{}", false, "null"},
        {app_wrapper<&folder>, "{}", true, R"("")"},
        {app_request_wrapper<PathRequest, &with_app>, R"({"request":["/p"]})", false, R"("/p")"},
        {app_record_wrapper<PathRequest, &with_app, "preferences">, R"({"request":{"projectPath":"/p"}})", false,
         R"("invalid args `preferences` for command `c`: command c missing required key preferences")"},
    };
    for (const auto& row : rows) {
        Answer a;
        CommandCall call = call_of("c", row.args, a);
        call.args.isBytes = row.bytes;
        run_wrapper(call, row.wrapper);
        EXPECT_EQ(a.json, row.json) << row.args;
    }
}

TEST(Wrappers, KeyForTestsOnlyInTestBuilds) {
    // Expects a failure in both modes. With the switch on, the command has to get past the
    // test-build refusal and fail with a different sentence.
    const auto run = [] {
        Answer a;
        EXPECT_TRUE(dispatch_ipc_command(call_of("get_openai_api_key_for_testing", "{}", a)));
        EXPECT_EQ(a.count, 1);
        EXPECT_FALSE(a.ok);
        return sentence(a);
    };
    core::set_test_build_enabled(false);
    const std::string refused = run();
    core::set_test_build_enabled(true);
    EXPECT_EQ(refused, "The OpenAI API key is only available to test builds.");
    EXPECT_NE(run(), refused);
}

}  // namespace
}  // namespace folionest::commands
