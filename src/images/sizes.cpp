/*
 * One set of limits on edge, ratio and area decides which image sizes pass, both for sizes given
 * as text and for sizes worked out from a cover's measures. The computed path builds candidates as
 * text and puts them through the same validator, so a change to the limits there reaches both
 * paths. Unusable size options fall back to "auto", while unusable cover measures return an error
 * sentence.
 */
#include "images/sizes.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text.hpp"

namespace folionest::images {

namespace {

constexpr std::uint64_t kMaxEdge = 3840;
constexpr std::uint64_t kMinPixels = 655'360;
// Exactly the area of the 3840x2160 preset, so that size passes only because the limit is
// inclusive.
constexpr std::uint64_t kMaxPixels = 8'294'400;

constexpr std::array<std::string_view, 7> kPresetSizes = {"1024x1024", "1024x1536", "1536x1024", "2048x2048",
                                                          "2048x1152", "3840x2160", "2160x3840"};

std::optional<std::uint64_t> parse_side(std::string_view text) {
    // Drops a single plus sign; a lone "+" is then empty and gives no value.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    return core::parse_u64_digits(text);
}

// Down to a whole multiple of 16; anything not finite and positive is 0.
std::uint64_t floor16(double value) {
    if (!std::isfinite(value) || value <= 0.0) return 0;
    // The literal rounds to 2^64 as a double, and casting a value that large to 64 bits is
    // undefined, hence the cap.
    std::uint64_t whole = value >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                           : static_cast<std::uint64_t>(value);
    // Clears the low four bits: 2396 becomes 2384.
    return whole & ~std::uint64_t{15};
}

const char* const kSizeFailure = "Could not compute a valid GPT Image 2 size for the selected cover dimensions.";

}  // namespace

bool is_valid_gpt_image_2_size(std::string_view size) {
    const std::size_t x = size.find('x');
    if (x == std::string_view::npos) return false;
    auto width = parse_side(size.substr(0, x));
    auto height = parse_side(size.substr(x + 1));
    if (!width || !height) return false;
    const std::uint64_t w = *width, h = *height;
    // Zero needs its own test because 0 % 16 is 0.
    if (w == 0 || h == 0 || w % 16 != 0 || h % 16 != 0) return false;
    const std::uint64_t longer = std::max(w, h), shorter = std::min(w, h);
    // The edge test comes first, so 3 * shorter cannot wrap around.
    if (longer > kMaxEdge || longer > 3 * shorter) return false;
    const std::uint64_t area = w * h;  // both at most 3840: no overflow
    return area >= kMinPixels && area <= kMaxPixels;
}

std::string normalize_image_size_option(const std::optional<std::string>& option) {
    if (!option) return "auto";
    const std::string_view text = core::trim(*option);
    if (text.empty() || text == "auto") return "auto";
    for (auto preset : kPresetSizes)
        if (text == preset) return std::string(text);
    // A custom size goes back as written, with any plus sign kept; "1000x1000" fails the multiple
    // of 16 and ends as "auto".
    if (is_valid_gpt_image_2_size(text)) return std::string(text);
    return "auto";
}

std::expected<std::string, std::string> compute_cover_image_size(double tw, double th, double sw) {
    for (double v : {tw, th, sw})
        if (!std::isfinite(v) || v <= 0.0)
            return std::unexpected("Enter valid positive cover dimensions before generating the cover.");
    const double r = (tw + tw + sw) / th;
    // Finite measures can still overflow in the sum or the division, so the ratio is tested for
    // that as well.
    if (!std::isfinite(r) || r < 1.0 / 3.0 || r > 3.0)
        return std::unexpected("The calculated cover aspect ratio must be no wider than 3:1.");
    const double budget = static_cast<double>(kMaxPixels);
    double w0 = 0, h0 = 0;
    if (r >= 1.0) {
        // Solves w * h = budget with h = w / r. Trim 6 by 9 with spine 1 gives r = 1.444, about
        // 3461.3 by 2396.3, then 3456x2384 after rounding down. Above 16:9 the edge limit takes
        // over from the budget.
        w0 = std::min(std::sqrt(budget * r), 3840.0);
        h0 = w0 / r;
    } else {
        h0 = std::min(std::sqrt(budget / r), 3840.0);
        w0 = r * h0;
    }
    std::uint64_t w = floor16(w0), h = floor16(h0);
    if (w == 0 || h == 0) return std::unexpected(kSizeFailure);
    for (;;) {
        std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (is_valid_gpt_image_2_size(size)) return size;
        // A rejected candidate loses 16 from its longer side and the other side is derived again
        // from r, so rounding errors do not add up.
        if (w < h) {
            h = h >= 16 ? h - 16 : 0;
            w = floor16(static_cast<double>(h) * r);
        } else {
            w = w >= 16 ? w - 16 : 0;
            h = floor16(static_cast<double>(w) / r);
        }
        // Ends the search once a side has shrunk to nothing.
        if (w == 0 || h == 0) return std::unexpected(kSizeFailure);
    }
}

}  // namespace folionest::images
