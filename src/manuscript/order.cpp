// The manuscript sequence: renumbering, the order file, moves and reorders.
#include <algorithm>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "core/atomic_file.hpp"
#include "core/free_names.hpp"
#include "core/identifiers.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/sidecars.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "manuscript/units.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/manifest.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"

namespace folionest::manuscript {

namespace {

using core::entry_exists;


bool blank_line(std::string_view line) { return core::trim(line).empty(); }

std::vector<std::pair<std::string, std::string>> as_pairs(const std::vector<ManuscriptPathMapping>& mappings) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& m : mappings) pairs.emplace_back(m.oldPath, m.newPath);
    return pairs;
}

std::optional<std::string> act_folder_prefix(std::string_view act) {
    auto stem = project::strip_markdown_extension(act);
    if (!stem) return std::nullopt;
    return *stem + "/";
}

}  // namespace

std::string replace_manuscript_order_block(std::string_view story, const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (auto line : core::split_lines(story)) lines.emplace_back(line);
    std::vector<std::string> block{"manuscript_order:"};
    for (const auto& path : paths) block.push_back("  - " + path);
    std::size_t key = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (core::trim_start(lines[i]).starts_with("manuscript_order:")) {
            key = i;
            break;
        }
    if (key < lines.size()) {
        std::size_t end = key + 1;
        while (end < lines.size() &&
               (blank_line(lines[end]) || lines[end].starts_with(' ') || lines[end].starts_with('\t')))
            ++end;
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(key), lines.begin() + static_cast<std::ptrdiff_t>(end));
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(key), block.begin(), block.end());
    } else {
        if (!lines.empty() && !blank_line(lines.back())) lines.emplace_back();
        lines.insert(lines.end(), block.begin(), block.end());
    }
    return core::join(lines, "\n") + "\n";
}

std::expected<std::vector<TreeEntry>, std::string> collect_manuscript_sequence(const fs::path& project) {
    auto rows = list_tree_entries(core::path_text(project), "Manuscript");
    if (!rows) return std::unexpected(rows.error());
    sort_manuscript_entries(*rows);
    std::vector<TreeEntry> units;
    for (auto& row : *rows)
        if (row.isDocument && is_manuscript_unit_kind(row.kind)) units.push_back(std::move(row));
    return units;
}

std::expected<ManuscriptSequenceNormalization, std::string> write_manuscript_order(
    const fs::path& project, const std::vector<TreeEntry>& units, std::vector<ManuscriptPathMapping> mappings) {
    // The order file is read first: a file that exists but cannot be read is
    // reported before anything is renumbered, and never overwritten.
    const fs::path story_file = project / "story.yml";
    std::string story;
    if (entry_exists(story_file)) {
        auto text = core::read_utf8_file(story_file);
        if (!text) return std::unexpected(text.error());
        story = std::move(*text);
    } else {
        story = "schema_version: 1\n";
    }
    // Every unit is read before any is written, so a failure never leaves the
    // sequence half renumbered. A unit that is not valid UTF-8 keeps its bytes
    // (and its old number) but keeps its place in the order file.
    struct Pending {
        fs::path file;
        std::string updated;
    };
    std::vector<Pending> pending;
    ManuscriptSequenceNormalization result;
    std::unordered_map<std::string, std::int64_t> numbers;
    std::int64_t number = 0;
    for (const auto& unit : units) {
        number += 1000;
        result.manuscriptOrderPaths.push_back(unit.relativePath);
        const fs::path file = project::join_relative(project, unit.relativePath);
        auto bytes = core::read_file_bytes(file);
        if (!bytes) return std::unexpected(bytes.error());
        if (!core::is_valid_utf8(*bytes)) continue;
        numbers.emplace(unit.relativePath, number);
        std::string updated = project::set_front_matter_field(*bytes, "order", std::to_string(number));
        if (updated != *bytes) pending.push_back({file, std::move(updated)});
    }
    if (auto readable = project::check_project_manifest_readable(project); !readable)
        return std::unexpected(readable.error());
    for (const auto& unit : pending)
        if (auto written = core::replace_file_atomically(unit.file, unit.updated); !written)
            return std::unexpected(written.error());
    if (auto written = core::replace_file_atomically(
            story_file, replace_manuscript_order_block(story, result.manuscriptOrderPaths));
        !written)
        return std::unexpected(written.error());
    std::error_code ec;
    if (fs::is_regular_file(project / project::kManifestFile, ec)) {
        auto manifest = project::read_project_manifest(project);
        if (!manifest) return std::unexpected(manifest.error());
        const std::string now = core::utc_timestamp_now();
        bool changed = false;
        for (auto& document : manifest->documents) {
            auto it = numbers.find(document.path);
            if (it == numbers.end() || document.sortOrder == it->second) continue;
            document.sortOrder = it->second;
            document.updatedAt = now;
            changed = true;
        }
        if (changed) {
            manifest->updatedAt = now;
            if (auto written = project::write_project_manifest(project, *manifest); !written)
                return std::unexpected(written.error());
        }
    }
    result.pathMappings = std::move(mappings);
    return result;
}

std::expected<ManuscriptSequenceNormalization, std::string> apply_manuscript_sequence(const fs::path& project) {
    auto units = collect_manuscript_sequence(project);
    if (!units) return std::unexpected(units.error());
    return write_manuscript_order(project, *units, {});
}

std::expected<ManuscriptSequenceNormalization, std::string> normalize_manuscript_sequence(
    const NormalizeManuscriptSequenceRequest& request) {
    auto project = project::resolve_project_path(request.projectPath);
    if (!project) return std::unexpected(project.error());
    return apply_manuscript_sequence(*project);
}

std::vector<ManuscriptPathMapping> chapter_sidecar_path_pairs(std::string_view old_path, std::string_view new_path) {
    std::vector<ManuscriptPathMapping> pairs{
        {beat_sheet_path_for_unit(old_path), beat_sheet_path_for_unit(new_path)},
        {chapter_notes_path_for_unit(old_path), chapter_notes_path_for_unit(new_path)},
        {chapter_notes_directory(old_path), chapter_notes_directory(new_path)},
    };
    std::erase_if(pairs, [](const ManuscriptPathMapping& p) { return p.oldPath == p.newPath; });
    return pairs;
}

std::expected<std::pair<std::string, std::vector<ManuscriptPathMapping>>, std::string> move_chapter_with_sidecars(
    const fs::path& project, std::string_view source, std::string_view destination) {
    if (auto checked = project::validate_relative_path(source, "Source path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(destination, "Destination parent"); !checked)
        return std::unexpected(checked.error());
    const fs::path from = project::join_relative(project, source);
    const fs::path folder = project::join_relative(project, destination);
    if (auto inside = project::check_target_inside(project, folder / "unit.md", "Destination parent"); !inside)
        return std::unexpected(inside.error());
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (from.filename().empty()) return std::unexpected("Could not determine chapter file name.");
    const std::string old_path = project::forward_slashes(source);
    if ((folder / from.filename()).lexically_normal() == from.lexically_normal())
        return std::pair<std::string, std::vector<ManuscriptPathMapping>>{old_path, {}};
    // Every act's first chapter has the same file name: a taken name moves on to
    // the next free one, and only where none of the chapter's sidecars would
    // land on something either.
    auto sidecars_free = [&](const fs::path& to) {
        for (const auto& pair : chapter_sidecar_path_pairs(old_path, project::relative_text(to, project)))
            if (entry_exists(project / pair.oldPath) && entry_exists(project / pair.newPath)) return false;
        return true;
    };
    auto to = core::move_file_to_free_name(from, folder, from.filename().native(), sidecars_free);
    if (!to) return std::unexpected(to.error());
    const std::string new_path = project::relative_text(*to, project);
    std::vector<ManuscriptPathMapping> moved{{old_path, new_path}};
    for (const auto& pair : chapter_sidecar_path_pairs(old_path, new_path)) {
        if (!entry_exists(project / pair.oldPath)) continue;
        const fs::path target = project / pair.newPath;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return std::unexpected(core::io_error_text(ec));
        if (auto failed = core::rename_no_replace(project / pair.oldPath, target)) {
            if (failed.value() == EEXIST || failed.value() == ENOTEMPTY)
                return std::unexpected("A chapter sidecar already exists at " + pair.newPath + ".");
            return std::unexpected(core::io_error_text(failed));
        }
        moved.push_back(pair);
    }
    return std::pair<std::string, std::vector<ManuscriptPathMapping>>{new_path, std::move(moved)};
}

std::expected<void, std::string> rewrite_moved_path_references(const fs::path& project,
                                                               const std::vector<ManuscriptPathMapping>& pairs) {
    if (pairs.empty()) return {};
    std::error_code ec;
    fs::recursive_directory_iterator it(project, fs::directory_options::none, ec);
    if (ec) return std::unexpected(project::walk_error_text(ec, project));
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(project::walk_error_text(ec, it->path()));
        if (project::is_skipped_walk_entry(it->path(), project)) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
        const std::string name = core::ascii_lower(it->path().filename().native());
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string_view ext = std::string_view(name).substr(dot + 1);
        if (ext != "md" && ext != "mdx" && ext != "txt" && ext != "yml" && ext != "yaml" && ext != "json" &&
            ext != "jsonl" && ext != "toml")
            continue;
        auto text = core::read_utf8_file(it->path());
        if (!text) continue;
        std::string updated = *text;
        for (const auto& pair : pairs) updated = core::replace_all(updated, pair.oldPath, pair.newPath);
        if (updated == *text) continue;
        if (auto written = core::replace_file_atomically(it->path(), updated); !written)
            return std::unexpected(written.error());
    }
    if (ec) return std::unexpected(project::walk_error_text(ec, project));
    return {};
}

std::expected<ManuscriptMoveResult, std::string> move_manuscript_entry(const MoveManuscriptEntryRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    if (auto checked = project::validate_relative_path(request.sourcePath, "Source path"); !checked)
        return std::unexpected(checked.error());
    const fs::path source = project::join_relative(project, request.sourcePath);
    std::error_code ec;
    if (!fs::is_regular_file(source, ec) || !project::is_markdown_file(source))
        return std::unexpected("Only Markdown chapter files can be moved in this version.");
    const std::string old_path = project::forward_slashes(request.sourcePath);
    auto text = core::read_utf8_file(source);
    if (!text) return std::unexpected(text.error());
    if (manuscript_unit_kind(old_path, project::parse_front_matter(*text).entries) != "chapter")
        return std::unexpected("Only chapters can be moved into or out of acts right now.");
    if (auto checked = project::validate_relative_path(request.targetParentPath, "Target parent path"); !checked)
        return std::unexpected(checked.error());
    const fs::path target = project::join_relative(project, request.targetParentPath);
    const std::string target_text = project::forward_slashes(request.targetParentPath);
    fs::path destination;
    if (target_text == "manuscript") destination = target;
    else if (fs::is_regular_file(target, ec) && is_act_path(target_text))
        destination = act_folder_path(project, target_text);
    else if (fs::is_directory(target, ec) && is_act_path(target_text)) destination = target;
    else return std::unexpected("Move chapters to the Manuscript root or into an act.");
    if (auto inside = project::check_target_inside(project, destination / source.filename(), "Target parent path");
        !inside)
        return std::unexpected(inside.error());
    fs::create_directories(destination, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (source.filename().empty()) return std::unexpected("Could not determine chapter file name.");
    if ((destination / source.filename()).lexically_normal() == source.lexically_normal())
        return std::unexpected("Chapter is already in that location.");
    auto placed = core::move_file_to_free_name(source, destination, source.filename().native());
    if (!placed) return std::unexpected(placed.error());
    const fs::path moved = *placed;
    const std::string new_path = project::relative_text(moved, project);
    auto normalization = apply_manuscript_sequence(project);
    if (!normalization) return std::unexpected(normalization.error());
    auto current = core::read_utf8_file(moved);
    const std::string& body = current ? *current : *text;
    const auto entries = project::parse_front_matter(body).entries;
    TreeEntry entry{project::derive_document_title(new_path, body),
                    new_path,
                    "chapter",
                    project::path_depth_below(moved, project),
                    true,
                    project::manuscript_sort_order(new_path, entries),
                    std::nullopt,
                    {}, {}, {}, {}, {}};
    return ManuscriptMoveResult{std::move(entry), old_path, new_path, std::move(*normalization)};
}

namespace {

std::expected<std::string, std::string> read_manuscript_unit_kind(const fs::path& project, std::string_view relative) {
    if (auto checked = project::validate_relative_path(relative, "Manuscript unit path"); !checked)
        return std::unexpected(checked.error());
    const fs::path full = project::join_relative(project, relative);
    std::error_code ec;
    if (!fs::is_regular_file(full, ec) || !project::is_markdown_file(full))
        return std::unexpected("Manuscript unit must be a Markdown file.");
    auto text = core::read_utf8_file(full);
    if (!text) return std::unexpected(text.error());
    return manuscript_unit_kind(project::forward_slashes(relative), project::parse_front_matter(*text).entries);
}

bool is_top_level_drop_target(std::string_view target, std::string_view kind) {
    if (kind == "act") return true;
    auto parent = project::parent_relative_path(target);
    return parent && *parent == "manuscript";
}

bool is_within_act_folder(std::string_view act, std::string_view other) {
    auto prefix = act_folder_prefix(act);
    return prefix && other.starts_with(*prefix);
}

}  // namespace

std::expected<ManuscriptMoveResult, std::string> reorder_manuscript_unit(const ReorderManuscriptUnitRequest& request) {
    auto resolved = project::resolve_project_path(request.projectPath);
    if (!resolved) return std::unexpected(resolved.error());
    const fs::path& project = *resolved;
    if (auto checked = project::validate_relative_path(request.sourcePath, "Source path"); !checked)
        return std::unexpected(checked.error());
    if (auto checked = project::validate_relative_path(request.targetPath, "Target path"); !checked)
        return std::unexpected(checked.error());
    const std::string source = project::forward_slashes(request.sourcePath);
    const std::string target = project::forward_slashes(request.targetPath);
    if (source == target) return std::unexpected("Drop target must be a different manuscript unit.");
    auto source_kind = read_manuscript_unit_kind(project, source);
    if (!source_kind) return std::unexpected(source_kind.error());
    if (!is_major_manuscript_unit_kind(*source_kind))
        return std::unexpected("Only major manuscript units can be reordered by drag and drop.");
    auto target_kind = read_manuscript_unit_kind(project, target);
    if (!target_kind) return std::unexpected(target_kind.error());
    if (!is_major_manuscript_unit_kind(*target_kind))
        return std::unexpected("Drop manuscript units before or after chapters, acts, pages, prologues, or quotes.");
    if (*source_kind != "chapter") {
        if (!is_top_level_drop_target(target, *target_kind))
            return std::unexpected(
                "Drop top-level manuscript units before or after other top-level manuscript units.");
        if (*source_kind == "act" && is_within_act_folder(source, target))
            return std::unexpected("Drop an act outside its own contents.");
    }
    const std::string destination = project::parent_relative_path(target).value_or("manuscript");
    std::string new_path = source;
    std::vector<ManuscriptPathMapping> mappings;
    if (*source_kind == "chapter") {
        auto moved = move_chapter_with_sidecars(project, source, destination);
        if (!moved) return std::unexpected(moved.error());
        new_path = std::move(moved->first);
        mappings = std::move(moved->second);
    }
    if (!mappings.empty()) {
        if (auto updated = project::update_manifest_document_paths(project, as_pairs(mappings)); !updated)
            return std::unexpected(updated.error());
        if (auto rewritten = rewrite_moved_path_references(project, mappings); !rewritten)
            return std::unexpected(rewritten.error());
    }
    auto units = collect_manuscript_sequence(project);
    if (!units) return std::unexpected(units.error());
    std::vector<TreeEntry> block;
    const auto prefix = *source_kind == "act" ? act_folder_prefix(new_path) : std::nullopt;
    for (auto it = units->begin(); it != units->end();) {
        const bool take = it->relativePath == new_path || (prefix && it->relativePath.starts_with(*prefix));
        if (take && (*source_kind == "act" || block.empty())) {
            block.push_back(std::move(*it));
            it = units->erase(it);
        } else {
            ++it;
        }
    }
    if (block.empty()) return std::unexpected("Moved manuscript unit could not be found in the manuscript.");
    auto found = std::find_if(units->begin(), units->end(), [&](const TreeEntry& e) { return e.relativePath == target; });
    if (found == units->end()) return std::unexpected("Drop target could not be found in the manuscript.");
    std::size_t index = static_cast<std::size_t>(found - units->begin());
    if (request.position == ManuscriptDropPosition::after) {
        index += 1;
        if (*target_kind == "act")
            if (auto target_prefix = act_folder_prefix(target))
                while (index < units->size() && (*units)[index].relativePath.starts_with(*target_prefix)) ++index;
    }
    units->insert(units->begin() + static_cast<std::ptrdiff_t>(index), std::make_move_iterator(block.begin()),
                  std::make_move_iterator(block.end()));
    auto normalization = write_manuscript_order(project, *units, mappings);
    if (!normalization) return std::unexpected(normalization.error());
    auto rows = list_tree_entries(core::path_text(project), "Manuscript");
    if (!rows) return std::unexpected(rows.error());
    sort_manuscript_entries(*rows);
    auto row = std::find_if(rows->begin(), rows->end(), [&](const TreeEntry& e) { return e.relativePath == new_path; });
    if (row == rows->end()) return std::unexpected("Reordered manuscript unit could not be found.");
    return ManuscriptMoveResult{std::move(*row), source, new_path, std::move(*normalization)};
}

}  // namespace folionest::manuscript
