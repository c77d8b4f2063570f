#pragma once
// The unit kinds live in project/; the manuscript keeps their names.
#include "project/unit_kinds.hpp"

namespace folionest::manuscript {

using project::is_manuscript_unit_kind;
using project::front_matter_unit_type;
using project::normalize_document_status;
using project::is_manuscript_note_path;
using project::path_has_unit_prefix;
using project::manuscript_unit_kind;
using project::structural_unit_level;
using project::detect_document_type;
using project::read_include_in_manuscript_flag;
using project::is_non_unit_manuscript_file;
using project::is_included_manuscript_unit;
using project::missing_include_in_manuscript_flag;
using project::is_chapter_document;

}  // namespace folionest::manuscript
