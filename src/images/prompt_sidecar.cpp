#include "images/prompt_sidecar.hpp"

#include <string>

#include "project/text.hpp"

namespace folionest::images {

std::filesystem::path image_prompt_sidecar_name(const std::filesystem::path& image) {
    std::string stem = image.has_filename() ? image.stem().native() : std::string();
    if (stem.empty() || !project::is_valid_utf8(stem)) stem = "generated-image";
    return image.parent_path() / (stem + ".prompt.md");
}

}  // namespace folionest::images
