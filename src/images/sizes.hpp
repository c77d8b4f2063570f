#pragma once
// The output sizes the image model accepts, and the size of a flat
// wraparound cover derived from the book's trim and spine.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace folionest::images {

// "{w}x{h}" (lower-case x, unsigned decimals with an optional "+"): both sides
// multiples of 16, long edge at most 3840 and at most 3 times the short edge,
// area from 655,360 to 8,294,400 pixels. The text is tested untrimmed.
bool is_valid_gpt_image_2_size(std::string_view size);
// "auto", a preset or a valid custom size (trimmed); anything else "auto".
std::string normalize_image_size_option(const std::optional<std::string>& option);
// The largest valid size of the ratio (2 trim width + spine) : trim height
// within the pixel budget, or the sentence to show the writer.
std::expected<std::string, std::string> compute_cover_image_size(double trimWidthIn, double trimHeightIn,
                                                                 double spineWidthIn);

}  // namespace folionest::images
