#pragma once
// Repairs of the issues a health check reports, chosen (and where needed
// confirmed) by the writer.
#include <expected>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "health/health_check.hpp"
#include "health/requests.hpp"
#include "project/library.hpp"

namespace folionest::health {

struct ProjectRepairResult {
    std::vector<std::string> repaired;
    std::vector<std::string> skipped;
    ProjectHealthReport report;
};
FOLIONEST_RESULT(ProjectRepairResult, repaired, skipped, report)

std::expected<ProjectRepairResult, std::string> repair_project_issues(RepairProjectIssuesRequest request);

// A folder with a book.md but no manifest becomes a book by the health
// check's safe repair: the manifest made from the files there and the
// metadata folders; none of the writer's files changes. Answers the book.
std::expected<project::LibraryProject, std::string> make_folder_a_book(std::string_view project_path);

}  // namespace folionest::health
