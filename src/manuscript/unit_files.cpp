/*
 * Writes new manuscript unit files, finds free names, numbers and orders for them, and works out
 * the reading order of the book and the facts kept of each file. Scans gather the project's
 * Markdown files, drop those whose path or kind is not a unit's, and take what they need from the
 * front matter. Moving units up goes in steps: a plan that only computes, a batch write, and a
 * redo that finishes or reverses a shift read back later. Chapter numbers come from counting along
 * the one order that book_order gives. UnitFactsReader answers from the index while a file's stamp
 * matches the kept row, and otherwise reads the file and keeps the result once its stamp has
 * settled.
 */
#include "manuscript/unit_files.hpp"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/natural_order.hpp"
#include "core/saturating.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/titles.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/sidecars.hpp"
#include "core/word_count.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"

namespace folionest::manuscript {

namespace {



// Decision on front matter: a value never holds a raw line break.
std::string one_line(std::string_view text) {
    // A CR LF pair gives one space, because the CR is skipped and the LF replaced; a lone CR gives
    // a space as well. "a\r\nb" becomes "a b", while "a\n\nb" keeps two spaces.
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += (text[i] == '\r' || text[i] == '\n') ? ' ' : text[i];
    }
    return out;
}

// A unit together with its parsed entries and kind, so that callers need not parse the front
// matter again.
struct UnitFile {
    std::string relative;
    std::string text;
    project::FrontMatterEntries entries;
    std::string kind;
};

// Manuscript units of the project (kind one of the unit kinds).
std::vector<UnitFile> unit_files_of(std::vector<project::MarkdownFile>& files) {
    // The texts are moved out of `files`, so a caller must not use the text of a unit there
    // afterwards. The path tests run first because they need no parsing.
    std::vector<UnitFile> units;
    for (auto& file : files) {
        if (!project::is_manuscript_path(file.relative_path) || is_non_unit_manuscript_file(file.relative_path))
            continue;
        auto entries = project::parse_front_matter(file.text).entries;
        auto kind = manuscript_unit_kind(file.relative_path, entries);
        if (!is_manuscript_unit_kind(kind)) continue;
        // The entries and kind are worked out above, before this line moves the text away.
        units.push_back({file.relative_path, std::move(file.text), std::move(entries), std::move(kind)});
    }
    return units;
}

}  // namespace

// Type and identifier go in unquoted and must be plain one-line values; only the title is escaped.
// For a chapter titled " Dawn " with order 3000 the front matter holds title: "Dawn", order: 3000
// and the include flag, and the body starts with "# Dawn". A title of spaces alone leaves out both
// the title field and the heading.
std::string render_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order,
                                        std::string_view identifier) {
    const std::string trimmed = one_line(core::trim(title));
    std::string out = "---\nid: ";
    out += identifier;
    out += "\ntype: manuscript_unit\nunit_type: ";
    out += unit_type;
    out += '\n';
    if (!trimmed.empty()) out += "title: \"" + project::escape_quoted_front_matter_value(trimmed) + "\"\n";
    out += "order: " + std::to_string(order) + "\n";
    // Parts, acts and types that are not unit kinds get no include flag at all, rather than a
    // false one.
    if (is_manuscript_unit_kind(unit_type) && unit_type != "part" && unit_type != "act")
        out += "include_in_manuscript: true\n";
    out += "---\n";
    // A note carries its title in the front matter only, so its body starts empty.
    if (!trimmed.empty() && unit_type != "note") out += "\n# " + std::string(core::trim(title)) + "\n\n";
    else out += "\n";
    return out;
}

std::string render_new_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order) {
    return render_manuscript_unit_file(unit_type, title, order, core::new_prefixed_id("manuscript"));
}

// The name is the type plus the first eight hex digits after the identifier's last dot, in lower
// case, with other characters skipped: a scene with "manuscript.3F2a-9c10-77" gives
// "scene-3f2a9c10.md", then "scene-3f2a9c10-2.md" if that is taken. Nothing is created here, so
// the name is free only at the time of the check; create the file before asking for another with
// the same identifier.
fs::path unique_unit_file_path(const fs::path& folder, std::string_view unit_type, std::string_view identifier) {
    const auto dot = identifier.rfind('.');
    const std::string_view tail = dot == std::string_view::npos ? identifier : identifier.substr(dot + 1);
    std::string token;
    for (char c : tail) {
        if (token.size() == 8) break;
        if (std::isxdigit(static_cast<unsigned char>(c))) token += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // With fewer than eight hex digits the token comes from a hash of the whole identifier, the
    // part before the dot included. The same identifier therefore still leads to the same token.
    // The buffer holds sixteen digits and the terminator, and the first eight are used.
    if (token.size() < 8) {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (unsigned char c : identifier) {
            hash ^= c;
            hash *= 0x100000001b3ull;
        }
        char buffer[17];
        std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(hash));
        token.assign(buffer, 8);
    }
    // trailing_name_number would read an all-digit token as the unit's number, so a letter goes in
    // front and the last digit is dropped to keep eight characters: "12345678" becomes "c1234567".
    if (std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        token.pop_back();
        token.insert(token.begin(), 'c');
    }
    const std::string name = std::string(unit_type) + "-" + token;
    std::error_code ec;
    fs::path candidate = folder / (name + ".md");
    // symlink_status does not follow links, so a dangling link also counts as a taken name.
    for (std::uint64_t n = 2; fs::symlink_status(candidate, ec).type() != fs::file_type::not_found; ++n)
        candidate = folder / (name + "-" + std::to_string(n) + ".md");
    return candidate;
}

// One more than the largest number in use, so gaps are not filled: "chapter-2.md" and
// "chapter-7.md" give 8. Folders count as well as files, and what follows the digits is ignored,
// so "chapter-7-draft.md" also counts as 7. A folder that does not exist gives 1, not an error.
std::expected<std::uint64_t, std::string> next_prefixed_number_in_folder(const fs::path& folder,
                                                                         std::string_view prefix) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return 1;
    std::uint64_t largest = 0;
    bool found = false;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(core::io_error_text(ec));
        const std::string name = it->path().filename().native();
        if (!core::is_valid_utf8(name) || !name.starts_with(prefix)) continue;
        std::size_t end = prefix.size();
        while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
        auto value = core::parse_u64_digits(std::string_view(name).substr(prefix.size(), end - prefix.size()));
        if (!value) continue;
        if (!found || *value > largest) largest = *value;
        found = true;
    }
    // A failed step can leave the iterator at its end, which stops the loop before the check
    // inside it runs; without this one a partial listing would pass for a complete one.
    if (ec) return std::unexpected(core::io_error_text(ec));
    if (!found) return 1;
    // At the largest value the result stays there instead of wrapping to 0.
    return largest == std::numeric_limits<std::uint64_t>::max() ? largest : largest + 1;
}

// Takes the digits after the last dash, or the whole name when it has no dash: "scene-12.md" gives
// 12, "chapter-3-2.md" gives 2, "7.md" gives 7 and "chapter-3b.md" nothing.
std::optional<std::uint64_t> trailing_name_number(const fs::path& path) {
    std::string name = path.filename().native();
    // A path that ends in a separator has an empty file name, so "book/act-2/" takes its name from
    // the parent path.
    if (name.empty() && path.has_parent_path()) name = path.parent_path().filename().native();
    if (!core::is_valid_utf8(name)) return std::nullopt;
    while (name.ends_with(".md")) name.resize(name.size() - 3);
    const auto dash = name.rfind('-');
    std::string_view part = dash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dash + 1);
    // One leading plus sign is accepted, so "act-+3" gives 3.
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    for (char c : part)
        if (c < '0' || c > '9') return std::nullopt;
    return core::parse_u64_digits(part);
}

// The new unit goes 1000 after the largest order, which leaves room between neighbours for later
// insertions. The sum is not rounded: 4500 gives 5500. The search starts at 0, so a book without
// orders, or with negative ones alone, gives 1000; near the top the sum saturates.
std::expected<std::int64_t, std::string> next_unit_order(const fs::path& project) {
    auto files = project::collect_markdown_files(project);
    if (!files) return std::unexpected(files.error());
    std::int64_t largest = 0;
    for (const auto& unit : unit_files_of(*files))
        if (auto order = project::manuscript_sort_order(unit.relative, unit.entries)) largest = std::max(largest, *order);
    return std::max<std::int64_t>(1000, core::saturating_add(largest, 1000));
}

// Three acts titled "Act 1", "Act 4" and "Act 5" give 6: the count suggests 4, and both 4 and 5
// are taken by titles. Titles are trimmed but otherwise compared exactly, so "act 4" does not
// block 4.
std::expected<std::uint64_t, std::string> next_act_number(const fs::path& project) {
    auto files = project::collect_markdown_front_matter(project, [](std::string_view path) {
        return project::is_manuscript_path(path) && !is_non_unit_manuscript_file(path);
    });
    if (!files) return std::unexpected(files.error());
    std::uint64_t acts = 0;
    std::unordered_set<std::string> titles;
    for (const auto& file : *files) {
        const auto entries = project::front_matter_entries(file.text);
        if (manuscript_unit_kind(file.relative_path, entries) != "act") continue;
        ++acts;
        if (auto title = project::front_matter_value(entries, "title")) titles.insert(std::string(core::trim(*title)));
    }
    std::uint64_t n = acts + 1;
    while (titles.contains("Act " + std::to_string(n))) ++n;
    return n;
}

std::expected<std::optional<std::int64_t>, std::string> last_unit_order_under(const fs::path& project,
                                                                             std::string_view folder) {
    // The closing slash keeps "act-1" from also matching files below "act-10".
    const std::string prefix = project::forward_slashes(folder) + "/";
    auto files = project::collect_markdown_front_matter(project, [&](std::string_view path) {
        return path.starts_with(prefix) && !is_non_unit_manuscript_file(path);
    });
    if (!files) return std::unexpected(files.error());
    // Stays empty when no unit below the folder has an order, which a caller can tell apart from
    // an order of 0 and from a failed scan.
    std::optional<std::int64_t> last;
    for (const auto& file : *files) {
        auto entries = project::front_matter_entries(file.text);
        if (!is_manuscript_unit_kind(manuscript_unit_kind(file.relative_path, entries))) continue;
        if (auto order = project::manuscript_sort_order(file.relative_path, entries))
            last = last ? std::max(*last, *order) : *order;
    }
    return last;
}

// The lower bound is left out and the upper one counts: for low 2000 and high 3000, a unit at 2000
// does not match and one at 3000 does. Units without an order are passed over.
std::expected<bool, std::string> unit_order_between(const fs::path& project, const fs::path& file,
                                                    std::string_view folder, std::int64_t low, std::int64_t high) {
    const std::string prefix = project::forward_slashes(folder) + "/";
    const std::string own = project::relative_text(file, project);
    auto files = project::collect_markdown_front_matter(project, [&](std::string_view path) {
        return project::is_manuscript_path(path) && !is_non_unit_manuscript_file(path) && !path.starts_with(prefix) &&
               path != own;
    });
    if (!files) return std::unexpected(files.error());
    for (const auto& f : *files) {
        auto entries = project::front_matter_entries(f.text);
        if (!is_manuscript_unit_kind(manuscript_unit_kind(f.relative_path, entries))) continue;
        if (auto order = project::manuscript_sort_order(f.relative_path, entries); order && *order > low && *order <= high)
            return true;
    }
    return false;
}

// With from_order 3000 and step 1000, units at 2000, 3000 and 4000 become 2000, 4000 and 5000.
// Units without an order stay as they are. Each shift carries the complete new text of its file,
// which is why whole files are collected here and not just their front matter.
std::expected<std::vector<OrderShift>, std::string> plan_unit_order_shift(const fs::path& project,
                                                                          const fs::path& after_file,
                                                                          std::int64_t from_order, std::int64_t step,
                                                                          std::string_view kept_folder) {
    const std::string kept = kept_folder.empty() ? std::string() : project::forward_slashes(kept_folder) + "/";
    auto files = project::collect_markdown_files(project);
    if (!files) return std::unexpected(files.error());
    // Both sides are normalised by spelling alone, so "a/./b.md" matches "a/b.md" without touching
    // the disk; links are not resolved.
    const fs::path after = after_file.lexically_normal();
    std::vector<OrderShift> shifts;
    for (auto& file : *files) {
        const fs::path full = project::join_relative(project, file.relative_path);
        std::error_code ec;
        if (!fs::is_regular_file(full, ec) || !project::is_markdown_file(full)) continue;
        if (full.lexically_normal() == after) continue;
        if (!kept.empty() && file.relative_path.starts_with(kept)) continue;
        if (!project::is_manuscript_path(file.relative_path) || is_non_unit_manuscript_file(file.relative_path))
            continue;
        if (!file.valid_utf8) continue;  // never rewrite bytes that are not text
        auto entries = project::parse_front_matter(file.text).entries;
        if (!is_manuscript_unit_kind(manuscript_unit_kind(file.relative_path, entries))) continue;
        auto order = project::manuscript_sort_order(file.relative_path, entries);
        if (!order || *order < from_order) continue;
        // A unit near the top stops at kMaxOrder, so several units can end up with the same order
        // there.
        const std::int64_t to = core::saturating_add(*order, step);
        // The new order goes into the front matter field, whatever manuscript_sort_order took the
        // old one from.
        std::string updated = project::set_front_matter_field(file.text, "order", std::to_string(to));
        if (updated == file.text) continue;
        shifts.push_back({file.relative_path, *order, to, std::move(updated)});
    }
    return shifts;
}

std::expected<void, std::string> write_unit_order_shift(const fs::path& project, const std::vector<OrderShift>& shifts) {
    // One batch: the files are written and synced together, and the renames
    // that follow leave only a moment in which some units are moved up.
    std::vector<core::FileReplacement> writes;
    // The texts date from the planning and the files are not read again here, so a plan has to be
    // written before anything else edits those files.
    writes.reserve(shifts.size());
    for (const auto& shift : shifts)
        writes.push_back({project::join_relative(project, shift.path), shift.text, std::nullopt});
    return core::replace_files_atomically(writes);
}

std::expected<void, std::string> redo_unit_order_shift(const fs::path& project, const std::vector<OrderShift>& shifts,
                                                       bool forward) {
    // Each file's present order decides whether it still needs the change, so this can run again
    // after an interruption. Going forward with a shift from 3000 to 4000, a file at 3000 is
    // rewritten, while one at 4000 or at a later hand-set 3500 is left alone. The journalled text
    // is not used: the field is set in the file's current text, which keeps other edits.
    std::vector<core::FileReplacement> writes;
    for (const auto& shift : shifts) {
        const fs::path full = project::join_relative(project, shift.path);
        std::error_code ec;
        // A unit removed since the shift was planned must not stop the others from being finished.
        if (!fs::is_regular_file(full, ec)) continue;
        auto text = core::read_file_bytes(full);
        // Returning here leaves every file as it was, since the writes start only after the loop.
        if (!text) return std::unexpected(text.error());
        if (!core::is_valid_utf8(*text)) continue;
        const auto order = project::manuscript_sort_order(shift.path, project::front_matter_entries(*text));
        // A unit that has lost its order compares unequal to any number and is skipped too.
        if (order != (forward ? shift.from : shift.to)) continue;
        const std::int64_t wanted = forward ? shift.to : shift.from;
        writes.push_back({full, project::set_front_matter_field(*text, "order", std::to_string(wanted)), std::nullopt});
    }
    return core::replace_files_atomically(writes);
}

bool is_numbered_chapter(std::string_view relative, const project::FrontMatterEntries& entries) {
    return is_numbered_chapter(relative, manuscript_unit_kind(relative, entries), read_include_in_manuscript_flag(entries));
}

// Takes the kind and flag ready made, so facts from the index can be judged without parsing front
// matter again.
bool is_numbered_chapter(std::string_view relative, std::string_view kind, bool included) {
    if (kind != "chapter" || !included) return false;  // the cheap half first
    return project::is_manuscript_path(relative) && !is_non_unit_manuscript_file(relative);
}

// A unit read from front matter is a file, hence the last field is true and it can head a folder
// in book_order.
UnitPlace unit_place_of(std::string_view relative, const project::FrontMatterEntries& entries) {
    return {std::string(relative), project::manuscript_sort_order(relative, entries),
            is_numbered_chapter(relative, entries), true};
}

// Each unit gets a head, the nearest unit file whose name matches a folder above it, or itself.
// Sorting compares the heads' orders and paths first, then puts the head before its group, then
// goes by own order, depth and path. With act-1.md at 1000, act-1/a.md at 5000 and act-2.md at
// 2000, the result is act-1.md, act-1/a.md, act-2.md, because a.md is placed by its act's 1000.
std::vector<std::size_t> book_order(const std::vector<UnitPlace>& units) {
    // A unit file heads the units in the folder of its name ("act-1.md" and
    // "act-1/"); the deepest such file holds a unit, the later of two alike.
    std::unordered_map<std::string_view, std::size_t> head_of_folder;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (!units[i].document) continue;
        const std::string_view path = units[i].path;
        for (std::string_view ending : {".markdown", ".mdown", ".md", ".mdx"})
            if (core::ends_with_ascii_ci(path, ending)) {
                // The key is a view into the unit's path, so `units` must not change while the map
                // is in use.
                head_of_folder[path.substr(0, path.size() - ending.size())] = i;
                break;
            }
    }
    std::vector<std::size_t> head(units.size());
    std::vector<std::size_t> depth(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::string_view path = units[i].path;
        head[i] = i;
        depth[i] = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
        // Climbs from the deepest folder: "book/act-1/x/a.md" tries "book/act-1/x", then
        // "book/act-1", then "book". The test for a slash above 0 keeps slash - 1 from wrapping
        // round.
        for (auto slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            auto it = head_of_folder.find(path.substr(0, slash));
            if (it != head_of_folder.end() && it->second != i) {
                head[i] = it->second;
                break;
            }
        }
    }
    // A unit without an order counts as the largest one and so goes to the end of its group.
    auto order_of = [&](std::size_t i) { return units[i].order.value_or(kMaxOrder); };
    // Paths that the natural comparison holds equal are told apart by plain text. `decided` stays
    // false only for identical paths, which lets the caller go on to its next criterion.
    auto path_less = [](std::string_view a, std::string_view b, bool& decided) {
        const auto c = core::compare_paths_naturally(a, b);
        if (c != 0) {
            decided = true;
            return c < 0;
        }
        decided = a != b;
        return a < b;
    };
    std::vector<std::size_t> out(units.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
        bool decided = false;
        const std::size_t ha = head[a], hb = head[b];
        if (ha != hb) {
            if (order_of(ha) != order_of(hb)) return order_of(ha) < order_of(hb);
            const bool less = path_less(units[ha].path, units[hb].path, decided);
            if (decided) return less;
        }
        // The head leads its group even when a member has a smaller order: a chapter at 500 inside
        // an act at 1000 still follows the act.
        if ((a == ha) != (b == hb)) return a == ha;
        if (order_of(a) != order_of(b)) return order_of(a) < order_of(b);
        if (depth[a] != depth[b]) return depth[a] < depth[b];
        return path_less(units[a].path, units[b].path, decided);
    });
    return out;
}

// `units` must include the acts and unnumbered units as well, since they decide where the chapters
// fall; they just do not raise the count. For an act, chapter A, a preface and chapter B, B is
// number 2. A path that is absent or takes no number gives nothing.
std::optional<std::int64_t> chapter_number_in(const std::vector<UnitPlace>& units, std::string_view relative) {
    std::int64_t number = 0;
    for (std::size_t i : book_order(units)) {
        if (!units[i].numbered) continue;
        ++number;
        if (units[i].path == relative) return number;
    }
    return std::nullopt;
}

std::optional<std::int64_t> chapter_number_among(const std::vector<UnitFacts>& units, std::string_view relative) {
    std::vector<UnitPlace> places;
    // Noted while filtering, so a path that takes no number is answered without sorting the whole
    // book.
    bool present = false;
    for (const auto& unit : units) {
        if (!project::is_manuscript_path(unit.path) || is_non_unit_manuscript_file(unit.path)) continue;
        if (!is_manuscript_unit_kind(unit.kind)) continue;
        const bool numbered = is_numbered_chapter(unit.path, unit.kind, unit.included);
        places.push_back({unit.path, unit.order, numbered, true});
        present = present || (numbered && unit.path == relative);
    }
    if (!present) return std::nullopt;
    return chapter_number_in(places, relative);
}

std::expected<std::optional<std::int64_t>, std::string> chapter_number_of(const fs::path& project,
                                                                          std::string_view relative) {
    return kept_chapter_number(project, relative);
}

// Looks at the last path component only and heeds case, so "book/act-2.md" and the folder
// "book/act-2" both pass, while "book/Act-2.md" does not.
bool is_act_path(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    while (name.ends_with(".md")) name.remove_suffix(3);
    return name.size() >= 4 && name.starts_with("act-");
}

// "book/act-2.md" leads to "book/act-2", the same pairing of file and folder that book_order uses
// to find a head.
fs::path act_folder_path(const fs::path& project, std::string_view relative) {
    fs::path joined = project::join_relative(project, relative);
    return joined.parent_path() / joined.stem();
}

bool is_major_manuscript_unit_kind(std::string_view kind) {
    return kind == "act" || kind == "chapter" || is_standalone_page_kind(kind);
}

bool is_standalone_page_kind(std::string_view kind) {
    for (auto k : {"page", "preface", "prologue", "epigraph", "appendix", "quotation", "dedication", "copyright_page"})
        if (kind == k) return true;
    return false;
}

std::optional<std::int64_t> unit_prefix_number(std::string_view relative) { return path_has_unit_prefix(relative); }

namespace {

// File times tick coarsely (two seconds on some disks): a file written this
// recently is read again until it is older, so that a second write within
// the same tick is never missed. The change time ticks finer wherever a
// write moves it.
constexpr std::int64_t kUnitFactsSettleNs = 3'000'000'000;
// In nanoseconds, 50 ms against 3 s for the modification time; stamp_is_settled wants both to have
// passed.
constexpr std::int64_t kUnitFactsChangeTickNs = 50'000'000;

// Only what was asked for is copied: numbering asks a long book's every row.
UnitFacts facts_of_row(const health::StoredUnitFacts& row, bool whole) {
    // The fields left empty here mean "not asked for", not that the unit lacks a title or words.
    // `readable` is true because UnitFactsReader keeps no row for a file it failed to read.
    if (!whole) return {row.path, row.kind, row.order, row.included, true, {}, std::nullopt, std::nullopt, std::nullopt};
    return {row.path, row.kind, row.order, row.included, true, row.title, row.words, row.description, row.image};
}

}  // namespace

// Kind, order and the include flag need the front matter alone; the rest needs the body, so `text`
// must be the complete file when `whole` is set. Empty text is accepted and is what the reader
// passes for an unreadable file.
UnitFacts unit_facts_of_text(std::string_view relative, std::string_view text, bool whole) {
    UnitFacts facts;
    facts.path = std::string(relative);
    auto fm = project::parse_front_matter(text);
    facts.kind = manuscript_unit_kind(relative, fm.entries);
    facts.order = project::manuscript_sort_order(relative, fm.entries);
    facts.included = read_include_in_manuscript_flag(fm.entries);
    if (!whole) return facts;
    // A chapter's title may stay empty, as the fallbacks to the file name and "Untitled" apply to
    // the other kinds only.
    if (facts.kind == "chapter") {
        facts.title = chapter_own_title(fm.entries, fm.body);
    } else {
        facts.title = project::derive_document_title(relative, text);
        if (facts.title.empty()) facts.title = core::path_text(fs::path(std::string(relative)).stem());
        if (facts.title.empty()) facts.title = "Untitled";
    }
    // Files that are not included units keep `words` unset, which differs from a count of 0 for an
    // empty unit.
    if (project::is_manuscript_path(relative) && !is_non_unit_manuscript_file(relative) && facts.included &&
        is_manuscript_unit_kind(facts.kind)) {
        // A missing or negative order is passed on as 0.
        const std::int64_t number = facts.order && *facts.order >= 0 ? *facts.order : 0;
        // The title heading is taken off first so that its words do not count as text of the unit.
        facts.words = core::count_markdown_words(
            strip_title_heading(fm.body, facts.title, structural_unit_level(facts.kind), number));
    }
    facts.description = codex_description_status("Manuscript", fm.entries, fm.body);
    facts.image = project::front_matter_value(fm.entries, "image");
    return facts;
}

// Uses the wall clock because the result is compared with file times, which a steady clock could
// not be.
std::int64_t unit_facts_now_ns() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

// With the clock at 10 s, the modification time must lie before 7 s and the change time before
// 9.95 s. A file dated in the future stays unsettled until the clock has passed it, and a stamp
// with inode 0 never settles.
bool stamp_is_settled(const project::FileStamp& stamp, std::int64_t now_ns) {
    return stamp.inode != 0 && stamp.modified_ns < now_ns - kUnitFactsSettleNs &&
           stamp.changed_ns < now_ns - kUnitFactsChangeTickNs;
}

std::optional<health::StoredUnitFacts> stored_unit_facts(const UnitFacts& facts, const project::FileStamp& stamp,
                                                         bool whole, std::int64_t now_ns) {
    if (!stamp_is_settled(stamp, now_ns)) return std::nullopt;
    return health::StoredUnitFacts{facts.path, stamp,       whole,       facts.kind,        facts.order,
                                   facts.included, facts.title, facts.words, facts.description, facts.image};
}

// The time is taken once, before any file is read. A file written later has a newer stamp than
// this and counts as unsettled, so a long-lived reader errs towards reading again.
UnitFactsReader::UnitFactsReader(const fs::path& project, bool whole)
    : project_(project), store_(health::UnitFactsStore::open(project, whole)),
      now_ns_(unit_facts_now_ns()) {}

// A kept row answers only if the stamp is identical and the row holds enough: a whole row serves a
// request for the front matter facts, but not the other way round. The counter and the store
// change without a lock, so one reader must not serve several threads at once.
UnitFacts UnitFactsReader::facts(std::string_view relative, const project::FileStamp& stamp, bool whole) {
    if (const auto* row = store_.find(relative); row && stamp.inode != 0 && row->stamp == stamp && (row->whole || !whole))
        return facts_of_row(*row, whole);
    // Failed reads count too.
    ++files_read_;
    auto file = project::read_markdown_file(project::join_relative(project_, relative), relative, !whole);
    // A file that cannot be read is listed as one without text, and not kept.
    if (!file) {
        UnitFacts none = unit_facts_of_text(relative, "", whole);
        none.readable = false;
        return none;
    }
    UnitFacts facts = unit_facts_of_text(relative, file->text, whole);
    // Kept under the stamp that came with the read, not the one passed in, as the file may have
    // changed since it was listed.
    if (auto row = stored_unit_facts(facts, file->stamp, whole, now_ns_)) store_.put(std::move(*row));
    return facts;
}

}  // namespace folionest::manuscript
