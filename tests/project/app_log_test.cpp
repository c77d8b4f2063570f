/*
 * Tests the log that a project keeps in .folionest/logs/app.jsonl, one JSON record per line.
 * Records go in either directly through append_app_log_event or through the sidebar timing
 * command, which request_for and sidebar drive as the UI would. The tests then read the file back
 * with lines_of and compare either the parsed record or the raw line, where key order and number
 * format matter. Log ids share one counter with operation and usage ids, so some tests compare the
 * number at the end of ids of different kinds.
 */
#include "project/app_log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>

#include "commands/dispatch.hpp"
#include "core/answer.hpp"
#include "core/sequence_ids.hpp"
#include "support/temp_dir.hpp"

namespace folionest::project {
namespace {

using core::new_operation_id;
using core::new_usage_id;

using folionest::testing::read_file;
using folionest::testing::TempDir;

// Reads the digits after the last underscore. Without an underscore npos + 1 wraps to 0 and the
// whole id is parsed; an id with no leading digits there makes stoull throw, which fails the test.
std::uint64_t number_of(const std::string& id) { return std::stoull(id.substr(id.rfind('_') + 1)); }

// A newline at the end of the file adds no empty entry, so the size of the result is the number of
// records.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(AppLog, RecordHasTenKeysInOrderAndSortedMetadata) {
    TempDir dir;
    // The keys are out of order at both levels, so the raw line checked below shows that nested
    // objects are sorted too.
    Json metadata = Json::parse(R"({"zeta":1,"alpha":{"y":2,"b":3}})");
    auto id = append_app_log_event(dir.path().string(), "info", "ai", "ai.provider_call", std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt, metadata);
    ASSERT_TRUE(id);
    EXPECT_TRUE(id->starts_with("log_"));
    // Both missing folders are made by the first record.
    const auto lines = lines_of(dir.path() / ".folionest" / "logs" / "app.jsonl");
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // OrderedJson keeps the keys as they stand in the file; a sorting parser would hide a wrong
    // order.
    const auto record = OrderedJson::parse(line);
    std::vector<std::string> keys;
    for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "level", "target", "event", "operationId", "feature",
                                              "stage", "message", "metadata"}));
    EXPECT_EQ(record["id"], *id);
    // The time differs on each run, so only its length is checked.
    EXPECT_EQ(record["createdAt"].get<std::string>().size(), 20u);
    EXPECT_TRUE(record["operationId"].is_null() && record["message"].is_null());
    EXPECT_NE(line.find(R"("metadata":{"alpha":{"b":3,"y":2},"zeta":1})"), std::string::npos) << line;
    // Holds for the whole line because none of the values passed in contains a space.
    EXPECT_EQ(line.find(' '), std::string::npos);
}

// If the refused call had taken a number, the usage id would be before + 2.
TEST(AppLog, NothingWrittenAndNoNumberTakenWithoutAProject) {
    const auto before = number_of(new_operation_id());
    EXPECT_FALSE(append_app_log_event(std::nullopt, "debug", "t", "e", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, Json()));
    EXPECT_EQ(number_of(new_usage_id()), before + 1);
}

// Missing log folders inside a project are made, but the project folder itself must exist: a late
// log call must not bring back a book that was moved away.
TEST(AppLog, NeverRecreatesAMissingProjectFolder) {
    TempDir dir;
    const auto gone = dir.path() / "trashed-book";
    EXPECT_FALSE(append_app_log_event(gone.string(), "debug", "t", "e", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, Json()));
    EXPECT_FALSE(std::filesystem::exists(gone));
}

// Eight threads make 200 ids each, 1600 in all. Odd turns take an operation id and even turns
// write a record, so the file must end with 800 lines.
TEST(AppLog, NumbersAreUniqueAcrossThreads) {
    TempDir dir;
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread appends only to its own ids[t], and the outer vector is never resized, so no
        // lock is needed. t is copied because the loop goes on changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                if (i % 2) ids[t].push_back(new_operation_id());
                else if (auto id = append_app_log_event(dir.path().string(), "debug", "t", "e", std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt, Json::object()))
                    ids[t].push_back(*id);
            }
        });
    }
    // The lists may be read only after every writer has finished.
    for (auto& th : threads) th.join();
    std::set<std::uint64_t> numbers;
    for (const auto& list : ids)
        for (const auto& id : list) numbers.insert(number_of(id));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kThreads * kEach));
    // Lines of concurrent writers never mix.
    const auto lines = lines_of(dir.path() / ".folionest" / "logs" / "app.jsonl");
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEach / 2));
    // accept reports broken JSON as false instead of throwing, so each bad line is shown.
    for (const auto& line : lines) EXPECT_TRUE(Json::accept(line)) << line;
}

// Runs the command through the real dispatch; answers {ok, json}.
std::pair<bool, std::string> sidebar(const std::string& args) {
    std::pair<bool, std::string> out;
    commands::CommandCall call;
    call.name = "append_sidebar_timing_log";
    call.args.value = Json::parse(args);
    // The lambda writes to a local by reference and out is read right after dispatch, so the
    // command has to answer before dispatch returns. With no answer the result stays false and
    // empty.
    call.answer = core::AnswerChannel([&out](bool ok, const std::string& json) { out = {ok, json}; });
    EXPECT_TRUE(commands::dispatch_ipc_command(std::move(call)));
    return out;
}

// The path goes through dump so that quotes and backslashes are escaped, while totalMs is pasted
// in as raw JSON number text, which lets a test choose between 7, 12.3456 and 1e300.
std::string request_for(const std::string& projectPath, const std::string& totalMs) {
    Json path = projectPath;
    return R"({"request":{"projectPath":)" + path.dump() + R"(,"section":"manuscript","action":"expand",)"
           R"("clickId":"click-1","totalMs":)" + totalMs + R"(,"marks":[{"t":1}],"metadata":null}})";
}

TEST(AppLog, SidebarTimingRecord) {
    TempDir dir;
    // The message rounds to two decimals, and a whole number gets them as well.
    const std::pair<const char*, const char*> cases[] = {{"12.3456", "took 12.35ms"}, {"7", "took 7.00ms"}};
    for (const auto& [ms, tail] : cases) {
        auto [ok, json] = sidebar(request_for(dir.path().string(), ms));
        ASSERT_TRUE(ok) << json;
        const auto id = Json::parse(json).get<std::string>();
        const auto lines = lines_of(dir.path() / ".folionest" / "logs" / "app.jsonl");
        const auto record = Json::parse(lines.back());
        EXPECT_EQ(record["id"], id);
        EXPECT_EQ(record["message"], std::string("Sidebar manuscript expand ") + tail);
        EXPECT_EQ(record["level"], "debug");
        EXPECT_EQ(record["target"], "ui.sidebar");
        EXPECT_EQ(record["event"], "ui.sidebar_timing");
        EXPECT_EQ(record["operationId"], "click-1");
        EXPECT_EQ(record["feature"], "sidebar");
        EXPECT_EQ(record["stage"], "expand");
    }
    // A value too long for any small buffer keeps every digit.
    auto [ok, json] = sidebar(request_for(dir.path().string(), "1e300"));
    ASSERT_TRUE(ok) << json;
    const std::string huge = Json::parse(lines_of(dir.path() / ".folionest" / "logs" / "app.jsonl").back())["message"];
    // 1e300 has no exact double, so the digits of the nearest one appear after the first zeros.
    EXPECT_TRUE(huge.starts_with("Sidebar manuscript expand took 1000000000000000052")) << huge;
    EXPECT_TRUE(huge.ends_with(".00ms")) << huge;
    // 301 digits before the point, then three characters for .00 and two for ms.
    EXPECT_EQ(huge.size(), std::string("Sidebar manuscript expand took ").size() + 301 + 3 + 2);
    auto [ok7, json7] = sidebar(request_for(dir.path().string(), "7"));
    ASSERT_TRUE(ok7) << json7;
    const auto last = lines_of(dir.path() / ".folionest" / "logs" / "app.jsonl").back();
    // Compared as text because a parser would treat 7 and 7.0 as equal. The metadata repeats the
    // request without projectPath, and a null metadata stays as a null entry.
    EXPECT_NE(last.find(R"("metadata":{"action":"expand","clickId":"click-1","marks":[{"t":1}],"metadata":null,)"
                        R"("section":"manuscript","totalMs":7.0})"),
              std::string::npos)
        << last;
}

// A blank path, a path to a file and a path to nothing all get the same message. The expected text
// has inner quotes because an error is answered as a JSON string.
TEST(AppLog, SidebarTimingRefusesMissingProjects) {
    TempDir dir;
    folionest::testing::write_file(dir / "file.txt", "x");
    for (const std::string& path : {std::string("   "), (dir / "file.txt").string(), (dir / "missing").string()}) {
        auto [ok, json] = sidebar(request_for(path, "1"));
        EXPECT_FALSE(ok);
        EXPECT_EQ(json, R"("Project path is required for sidebar timing logs.")") << path;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
}  // namespace folionest::project
