#pragma once
// Repairs of the issues a health check reports, chosen (and where needed
// confirmed) by the writer.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "health/health_check.hpp"
#include "health/requests.hpp"

namespace folionest::health {

struct ProjectRepairResult {
    std::vector<std::string> repaired;
    std::vector<std::string> skipped;
    ProjectHealthReport report;
};
FOLIONEST_RESULT(ProjectRepairResult, repaired, skipped, report)

std::expected<ProjectRepairResult, std::string> repair_project_issues(RepairProjectIssuesRequest request);

}  // namespace folionest::health
