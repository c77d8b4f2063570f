#pragma once
#include <filesystem>

namespace folionest::images {

// "{stem}.prompt.md" beside a picture; the stem is the name without its last
// extension, "generated-image" when there is none to read.
std::filesystem::path image_prompt_sidecar_name(const std::filesystem::path& image);

}  // namespace folionest::images
