#pragma once
// New unit files, free unit names and the order numbers of units.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project/front_matter.hpp"
#include "health/index_store.hpp"
#include "project/markdown_files.hpp"

namespace folionest::manuscript {

namespace fs = std::filesystem;

// What numbering, ordering and the tree need to know of each manuscript
// file, read from the file only when its stamp changed since the index kept it.
struct UnitFacts {
    std::string path;  // relative, '/' separators
    std::string kind;
    std::optional<std::int64_t> order;
    bool included = false;
    bool readable = true;  // false: the file could not be read, its facts are those of no text
    // Known only when the whole file was asked for: the tree row's own title,
    // the words of an included unit, its description and image.
    std::string title;
    std::optional<std::uint64_t> words;
    std::optional<std::string> description;
    std::optional<std::string> image;
};

// The facts of one file's text (the front matter block alone will do unless
// `whole`).
UnitFacts unit_facts_of_text(std::string_view relative, std::string_view text, bool whole);

// One command's reader of the facts: a stamp that matches the kept one
// answers from the index; any other file is read and its facts kept.
class UnitFactsReader {
public:
    // Unless `whole`, the kept rows are read for what the front matter tells
    // alone: a reader that never asks for more reads less.
    explicit UnitFactsReader(const std::filesystem::path& project, bool whole = true);
    UnitFacts facts(std::string_view relative, const project::FileStamp& stamp, bool whole);
    // How many files it had to read.
    std::size_t files_read() const { return files_read_; }

private:
    std::filesystem::path project_;
    health::UnitFactsStore store_;
    std::int64_t now_ns_;
    std::size_t files_read_ = 0;
};

// The row the index keeps of a file read at `stamp`, `now_ns` being the
// time of the read; none while the file is so new that a change within its
// time stamp's tick could go unseen.
std::optional<health::StoredUnitFacts> stored_unit_facts(const UnitFacts& facts, const project::FileStamp& stamp,
                                                         bool whole, std::int64_t now_ns);
std::int64_t unit_facts_now_ns();
// Whether a stamp is old enough that a change within its time's tick would
// have changed it: only such a stamp may answer for the file later.
bool stamp_is_settled(const project::FileStamp& stamp, std::int64_t now_ns);

// Order numbers saturate here rather than wrap.
inline constexpr std::int64_t kMaxOrder = std::numeric_limits<std::int64_t>::max();

std::string render_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order,
                                        std::string_view identifier);
std::string render_new_manuscript_unit_file(std::string_view unit_type, std::string_view title, std::int64_t order);
fs::path unique_unit_file_path(const fs::path& folder, std::string_view unit_type, std::string_view identifier);
std::expected<std::uint64_t, std::string> next_prefixed_number_in_folder(const fs::path& folder,
                                                                         std::string_view prefix);
std::optional<std::uint64_t> trailing_name_number(const fs::path& path);
std::expected<std::int64_t, std::string> next_unit_order(const fs::path& project);
// The number of a new act: one more than the acts the manuscript holds
// (whatever their files are called; the wastebasket's are not among them),
// or the first after it that no act's title has.
std::expected<std::uint64_t, std::string> next_act_number(const fs::path& project);
// The largest order of the units below `folder` (relative to the project), if any.
std::expected<std::optional<std::int64_t>, std::string> last_unit_order_under(const fs::path& project,
                                                                             std::string_view folder);
// Whether a unit outside `folder` (and other than `file`) has an order in
// (low, high].
std::expected<bool, std::string> unit_order_between(const fs::path& project, const fs::path& file,
                                                    std::string_view folder, std::int64_t low, std::int64_t high);
// One unit moved up by an addition: its order before and after, and (while
// the addition runs) its new text.
struct OrderShift {
    std::string path;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::string text;
};
// Every other unit from `from_order` up moves up by `step`, except the units
// below `kept_folder` (the after file's own contents), which stay with it.
// Nothing is written.
std::expected<std::vector<OrderShift>, std::string> plan_unit_order_shift(const fs::path& project,
                                                                          const fs::path& after_file,
                                                                          std::int64_t from_order, std::int64_t step,
                                                                          std::string_view kept_folder = {});
// Writes the planned texts as one batch.
std::expected<void, std::string> write_unit_order_shift(const fs::path& project, const std::vector<OrderShift>& shifts);
// A shift read back from its journal, carried on (each unit still at its old
// order takes the new) or undone (each at the new takes the old again).
std::expected<void, std::string> redo_unit_order_shift(const fs::path& project, const std::vector<OrderShift>& shifts,
                                                       bool forward);
std::expected<std::optional<std::int64_t>, std::string> chapter_number_of(const fs::path& project,
                                                                          std::string_view relative);
// A chapter that takes a number: an included chapter of the manuscript.
bool is_numbered_chapter(std::string_view relative, const project::FrontMatterEntries& entries);
bool is_numbered_chapter(std::string_view relative, std::string_view kind, bool included);
// What the book's order needs of one unit: every unit of the manuscript
// counts, acts too, since an act file's folder of the same name holds its
// units.
struct UnitPlace {
    std::string path;  // relative to the project, '/' separated
    std::optional<std::int64_t> order;
    bool numbered = false;  // a chapter that takes a number
    bool document = true;   // false for a folder of the tree
};
// The one order of the book, the tree's: a unit inside the folder of another
// unit file (a chapter in its act's folder) follows that unit, and a group
// takes the place of the unit that heads it; within a group the units go by
// their order, then by path. Indices into `units`, in reading order.
std::vector<std::size_t> book_order(const std::vector<UnitPlace>& units);
// The place of `relative` among the numbered chapters of `units`, 1-based.
std::optional<std::int64_t> chapter_number_in(const std::vector<UnitPlace>& units, std::string_view relative);
// The unit's place as read from its front matter.
UnitPlace unit_place_of(std::string_view relative, const project::FrontMatterEntries& entries);
// The same numbering on the units' facts already gathered.
std::optional<std::int64_t> chapter_number_among(const std::vector<UnitFacts>& units, std::string_view relative);
bool is_act_path(std::string_view path);
fs::path act_folder_path(const fs::path& project, std::string_view relative);
bool is_major_manuscript_unit_kind(std::string_view kind);
bool is_standalone_page_kind(std::string_view kind);
// The digits after the first act-, part-, chapter-, scene- or section- prefix.
std::optional<std::int64_t> unit_prefix_number(std::string_view relative);

}  // namespace folionest::manuscript
