#pragma once
// The application's icon, drawn from its shape (no image loader needed):
// the brown rounded square with the light "F" of the page's favicon.
#include <string>
#include <vector>

namespace folionest::shell {

inline constexpr const char* kIconName = "folionest";

// size by size RGBA pixels, straight alpha, rows top to bottom.
std::vector<unsigned char> app_icon_rgba(int size);

}  // namespace folionest::shell
