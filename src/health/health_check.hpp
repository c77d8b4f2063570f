#pragma once
// What is out of order in a project folder, each finding with the repair
// that would set it right. The check only reads.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project/markdown_files.hpp"

namespace folionest::health {

struct ProjectHealthIssue {
    std::string id;
    std::string severity;
    std::string category;
    std::string code;
    std::string message;
    std::optional<std::string> path;
    std::optional<std::string> documentId;
    std::string repairSafety;
    std::optional<std::string> repairAction;
    OrderedJson details;
};
FOLIONEST_RESULT(ProjectHealthIssue, id, severity, category, code, message, path, documentId, repairSafety,
                 repairAction, details)

struct ProjectHealthReport {
    std::string projectPath;
    std::string checkedAt;
    std::vector<ProjectHealthIssue> issues;
};
FOLIONEST_RESULT(ProjectHealthReport, projectPath, checkedAt, issues)

// The id depends on code, path and document id only, so a finding keeps it
// from one check to the next. `details` objects are written with sorted keys.
ProjectHealthIssue project_health_issue(std::string severity, std::string category, std::string code,
                                        std::string message, std::optional<std::string> path,
                                        std::optional<std::string> document_id, std::string repair_safety,
                                        std::optional<std::string> repair_action, const Json& details);

// "health-" + code in lower case with '-' + "-" + FNV-1a of "CODE:path:documentId".
std::string health_issue_id(std::string_view code, const std::optional<std::string>& path,
                            const std::optional<std::string>& document_id);

// A Markdown file read with U+FFFD in place of bytes that are not UTF-8;
// nothing repairs it and nothing writes it.
ProjectHealthIssue invalid_utf8_issue(const std::string& path);
// A Markdown file, or a folder, that could not be read; the walk went on
// without it and nothing writes it.
ProjectHealthIssue unreadable_file_issue(const std::string& path, const std::string& error);
ProjectHealthIssue unreadable_folder_issue(const std::string& path, const std::string& error);
// Every file and folder of a walk that could not be read, in path order.
std::vector<ProjectHealthIssue> unreadable_issues(const std::vector<project::MarkdownFile>& files,
                                                  const std::vector<project::UnreadableFolder>& folders);

std::expected<ProjectHealthReport, std::string> run_project_health_check(std::string_view project_path);

// Opening a book: the folder is prepared, then checked.
std::expected<ProjectHealthReport, std::string> open_folionest_project(std::string_view project_path);

}  // namespace folionest::health
