#pragma once
// The writer's palette of annotation marks and the rules for a mark's code,
// shared by the preferences and the prose annotations.
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preferences/requests.hpp"

namespace folionest::preferences {

// Trimmed, leading "@" removed, ASCII lower case, only [a-z0-9_-] kept; may be empty.
std::string normalize_annotation_code(std::string_view code);
// The built-in meaning of a default code, else the code's words title-cased.
std::string annotation_label_for_code(std::string_view code);
// One entry cleaned, or nothing when its code is invalid or already in `seen`.
std::optional<ProseAnnotationType> clean_annotation_type(const ProseAnnotationType& entry,
                                                         std::set<std::string>& seen);
// Never empty: a list that cleans to nothing becomes the default list.
std::vector<ProseAnnotationType> normalize_prose_annotation_types(const std::vector<ProseAnnotationType>& types);

}  // namespace folionest::preferences
