#include "core/system_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/identifiers.hpp"
#include "core/text.hpp"

using namespace folionest::core;

TEST(SmallRoutines, StampsUtf8AndErrorTexts) {
    const std::string stamp = unix_time_stamp();
    ASSERT_TRUE(stamp.starts_with("unix:"));
    EXPECT_GT(stamp.size(), 5u);
    EXPECT_EQ(stamp.find_first_not_of("0123456789", 5), std::string::npos);
    EXPECT_GT(unix_seconds_now(), 1700000000u);
    EXPECT_EQ(utf8_str("caf\xC3\xA9").value(), "caf\xC3\xA9");
    EXPECT_FALSE(utf8_str("caf\xE9"));
    EXPECT_EQ(io_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
    EXPECT_EQ(json_error_text("expected value", 3, 7), "expected value at line 3 column 7");
    EXPECT_EQ(strip_prefix_error_text(), "prefix not found");
    try {
        auto parsed = nlohmann::json::parse("{");
        ADD_FAILURE() << parsed.dump();
    } catch (const nlohmann::json::exception& e) {
        EXPECT_TRUE(json_error_text(e).starts_with("parse error at line 1, column 2")) << json_error_text(e);
    }
    EXPECT_EQ(sqlite_error_text(1), "SQL logic error");
}
