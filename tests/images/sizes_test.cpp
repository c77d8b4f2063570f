/*
 * Pins down which size strings are accepted, how a user's size option falls back to "auto", and
 * which size is computed for a cover. The validator links the tests: sizes computed for covers
 * must pass it too.
 */
#include "images/sizes.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace folionest::images {
namespace {

TEST(ImageSizes, SizeRule) {
    // Most rows sit on a limit. 1024x640 is 655360 pixels and passes, 1008x640 is just below and
    // fails; 3840x1280 is exactly 3:1, 3840x1264 is wider. 1000 is not a multiple of 16, and the
    // twenty-digit width overflows 64 bits.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1024x1024", true},  {"+1024x+1024", true}, {"1024X1024", false}, {" 1024x1024", false},
        {"1024x1024x1", false}, {"x1024", false},    {"1024x", false},     {"+x1024", false},
        {"-1024x1024", false}, {"3840x2160", true},  {"1024x640", true},   {"3840x2176", false},
        {"1008x640", false},  {"3840x1280", true},   {"3840x1264", false}, {"4096x1024", false},
        {"1000x1000", false}, {"0x1024", false},     {"99999999999999999999x16", false},
        {"1280x3840", true},  {"2048x1536", true}};
    for (const auto& [size, valid] : cases) EXPECT_EQ(is_valid_gpt_image_2_size(size), valid) << size;
}

TEST(ImageSizes, OptionNormalising) {
    EXPECT_EQ(normalize_image_size_option(std::nullopt), "auto");
    // 1080 / 16 is 67.5, so 1920x1080 becomes "auto", while 1088 is 68 * 16 and stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "auto"},           {"   ", "auto"},         {"Auto", "auto"},         {"auto", "auto"},
        {" 2048x1152 ", "2048x1152"}, {"1920x1080", "auto"}, {"1920x1088", "1920x1088"}, {"\t3840x2160\n", "3840x2160"},
        {"1024x1024 square", "auto"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_image_size_option(in), out) << in;
}

TEST(ImageSizes, CoverSizes) {
    struct Case {
        double tw, th, sw;
        std::string result;
    };
    const std::string dims = "Enter valid positive cover dimensions before generating the cover.";
    const std::string ratio = "The calculated cover aspect ratio must be no wider than 3:1.";
    const double inf = std::numeric_limits<double>::infinity();
    // The expected shapes follow (2 * tw + sw) / th: 6, 9, 0.5 gives 12.5 / 9, about 1.39, as does
    // 3392x2432. The ratio limit holds both ways, so 3 / 30 is refused as well as 9 / 1. NaN has
    // its own row because a bare "<= 0" test is false for it.
    const std::vector<Case> cases = {
        {6, 9, 0.5, "3392x2432"}, {5, 8, 0.25, "3248x2544"}, {8.5, 11, 1, "3680x2240"},
        {1, 3, 1, "2880x2880"},   {1, 1, 1, "3840x1280"},    {1, 9, 1, "1280x3840"},
        {3, 1, 3, ratio},         {1, 30, 1, ratio},         {6, 9, 0, dims},
        {-6, 9, 0.5, dims},       {6, inf, 0.5, dims},       {std::nan(""), 9, 0.5, dims}};
    for (const auto& c : cases) {
        auto size = compute_cover_image_size(c.tw, c.th, c.sw);
        EXPECT_EQ(size ? *size : size.error(), c.result) << c.tw << " x " << c.th << ", " << c.sw;
        if (size) {
            EXPECT_TRUE(is_valid_gpt_image_2_size(*size));
        }
    }
}

}  // namespace
}  // namespace folionest::images
