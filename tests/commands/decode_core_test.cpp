/*
 * A small record with one field of each kind (required, defaulted, optional and secret) is decoded
 * from JSON text, and the outcome is compared as a string.
 */
#include <gtest/gtest.h>

#include "commands/arguments.hpp"

namespace folionest::commands {
namespace {

struct SampleRequest {
    std::string projectPath;
    std::string seriesType = "mixed";
    std::optional<std::string> parentPath;
    std::string apiKey;
};
FOLIONEST_REQUEST(SampleRequest, REQUIRED(projectPath), DEFAULTED(seriesType), OPTIONAL(parentPath), SECRET(apiKey))

std::string fail(const std::string& args) {
    CallArgs a;
    a.value = Json::parse(args);
    auto r = read_record_arg<SampleRequest>("sample_command", "request", a);
    return r ? std::string("ok") : r.error();
}

TEST(DecodeCore, BothFormsAndFailures) {
    const std::string p = "invalid args `request` for command `sample_command`: ";
    EXPECT_EQ(fail(R"({"request":{"projectPath":"/a","apiKey":"k"}})"), "ok");
    EXPECT_EQ(fail(R"({"request":["/a","x",null,"k"]})"), "ok");
    // The number is not the array's size. The one element fills projectPath, seriesType at index 1
    // takes its default, and parentPath at index 2 is the first place that can't be filled.
    EXPECT_EQ(fail(R"({"request":["/a"]})"), p + "invalid length 2, expected struct SampleRequest with 4 elements");
    EXPECT_EQ(fail(R"({"request":{"projectPath":2}})"), p + "invalid type: integer `2`, expected a string");
    EXPECT_EQ(fail(R"({"other":1})"), p + "command sample_command missing required key request");
    // The found text is left out of the message because this record has a secret field.
    EXPECT_EQ(fail(R"({"request":"sk-secret"})"), p + "invalid type: string, expected struct SampleRequest");
}

}  // namespace
}  // namespace folionest::commands
