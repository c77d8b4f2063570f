/*
 * Declares the payload of the sidebar timing log command; each field is listed as required in the
 * macro, so a new field must be added in both places.
 */
#pragma once
// Request records of the application shell's commands.
#include <string>
#include <vector>

#include "core/decode.hpp"

namespace folionest::shell {

struct SidebarTimingLogRequest {
    std::string projectPath;
    std::string section;
    std::string action;
    std::string clickId;
    double totalMs = 0;
    std::vector<Json> marks;
    Json metadata;
};
FOLIONEST_REQUEST(SidebarTimingLogRequest, REQUIRED(projectPath), REQUIRED(section), REQUIRED(action),
                  REQUIRED(clickId), REQUIRED(totalMs), REQUIRED(marks), REQUIRED(metadata))

}  // namespace folionest::shell
