/*
 * Keeps a book's settings file in step with the front matter of its Markdown file, which is the
 * source the values are derived from. sync_book_settings parses the text, normalises the fields,
 * carries the structure over from the old settings file and replaces that file. save_book_file
 * writes a journal record before touching either file and clears it afterwards. A record still
 * there at the next opening makes finish_interrupted_book_settings repeat the sync under the
 * book's lock.
 */
#include "project/book_settings.hpp"

#include <system_error>

#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "core/system_text.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/journal.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::project {

namespace fs = std::filesystem;

// The comparison is exact, so "Nonfiction" and an empty value both become "fiction".
std::string normalize_book_type(std::string_view book_type) {
    return book_type == "nonfiction" ? "nonfiction" : "fiction";
}

std::string normalize_project_flavor(std::string_view flavor, std::string_view book_type) {
    if (flavor == "fiction" || flavor == "nonfiction" || flavor == "short_story" || flavor == "worldbuilding")
        return std::string(flavor);
    return std::string(book_type);
}

std::string normalize_audience_age_group(std::string_view age_group) {
    if (age_group == "child" || age_group == "teen" || age_group == "young-adult" || age_group == "adult")
        return std::string(age_group);
    // An unknown group becomes empty instead of a default: "young adult" with a space is dropped,
    // while "young-adult" stays.
    return {};
}

std::string normalize_audience_sex_gender(std::string_view sex_gender) {
    if (sex_gender == "male" || sex_gender == "female") return std::string(sex_gender);
    return "any";
}

std::string normalize_point_of_view(std::string_view point_of_view) {
    if (point_of_view == "first_person" || point_of_view == "second_person") return std::string(point_of_view);
    return "third_person";
}

std::string build_book_settings_json(const BookSettingsValues& v) {
    Json out = Json::object();  // sorted by key
    out["app"] = "folionest";
    out["projectKind"] = "book";
    out["title"] = v.title;
    out["bookType"] = v.bookType;
    out["projectFlavor"] = v.projectFlavor;
    out["genre"] = v.genre;
    out["authorName"] = v.authorName;
    out["seriesName"] = v.seriesName;
    out["bookNumber"] = v.bookNumber;
    out["description"] = v.description;
    out["audienceAgeGroup"] = v.audienceAgeGroup;
    out["audienceSexGender"] = v.audienceSexGender;
    out["pointOfView"] = v.pointOfView;
    out["structure"] = v.structure;
    return core::to_compact_json(out) + "\n";
}

std::string build_series_settings_json(std::string_view title, std::string_view series_type) {
    Json out = Json::object();
    out["app"] = "folionest";
    out["projectKind"] = "series";
    out["seriesType"] = std::string(series_type);
    out["title"] = std::string(title);
    return core::to_compact_json(out) + "\n";
}

namespace {

// A settings file that is absent, unreadable or malformed gives "blank", so a damaged file does
// not stop the sync that rewrites it.
std::string stored_structure(const fs::path& settings_file) {
    std::error_code ec;
    if (!fs::is_regular_file(settings_file, ec)) return "blank";
    auto text = core::read_utf8_file(settings_file);
    if (!text) return "blank";
    // A failed parse becomes a default Json value, which the object check below turns into
    // "blank".
    const Json parsed = core::parse_json_bounded(*text).value_or(Json());
    if (!parsed.is_object()) return "blank";
    auto it = parsed.find("structure");
    // The type is checked before get, which throws when asked to turn a number or a null into a
    // string.
    if (it == parsed.end() || !it->is_string()) return "blank";
    return it->get<std::string>();
}

}  // namespace

std::expected<void, std::string> sync_book_settings(const fs::path& project, std::string_view book_markdown) {
    const FrontMatter fm = parse_front_matter(book_markdown);
    // A missing key and an empty one both read as "". Of duplicate keys, the first with a
    // non-empty value counts.
    auto value = [&](std::string_view key) { return front_matter_value(fm.entries, key).value_or(""); };

    BookSettingsValues v;
    v.title = value("title");
    if (v.title.empty()) v.title = "Untitled Book";
    v.bookType = normalize_book_type(value("book_type"));
    // Needs bookType to be normalised already, because an unknown flavor takes it over: flavor
    // "poem" in a "nonfiction" book is stored as "nonfiction".
    v.projectFlavor = normalize_project_flavor(value("project_flavor"), v.bookType);
    v.genre = value("genre");
    v.authorName = value("author_name");
    v.seriesName = value("series_name_optional");
    v.bookNumber = value("book_number_optional");
    v.description = value("description");
    v.audienceAgeGroup = normalize_audience_age_group(value("audience_age_group"));
    v.audienceSexGender = normalize_audience_sex_gender(value("audience_sex_gender"));
    v.pointOfView = normalize_point_of_view(value("point_of_view"));

    const fs::path metadata = project / std::string(kMetadataFolder);
    // The structure is not taken from the front matter, so it has to be read before the settings
    // file is replaced below or it would be lost.
    v.structure = stored_structure(metadata / "settings.json");

    auto file = metadata_file_path(project, "settings.json");
    if (!file) return std::unexpected(std::move(file.error()));
    return core::replace_file_atomically(*file, build_book_settings_json(v));
}

namespace {
// Writing, reading and clearing must use the same name, or an interrupted save would not be found.
constexpr std::string_view kBookSettingsJournal = "book-settings";
}  // namespace

std::expected<void, std::string> save_book_file(const fs::path& project, std::string_view markdown) {
    Json record = Json::object();
    record["file"] = std::string(kBookFile);
    // The record has to be on disk before book.md changes. If it cannot be written, the save ends
    // here with both files untouched.
    if (auto written = write_book_journal(project, kBookSettingsJournal, record); !written) return written;
    auto done = core::replace_file_atomically(project / std::string(kBookFile), markdown);
    // Runs after book.md is in place, so the settings do not get ahead of the text they come from.
    if (done) done = sync_book_settings(project, markdown);
    // A failure is answered now; the next opening has nothing to finish.
    clear_book_journal(project, kBookSettingsJournal);
    return done;
}

std::expected<void, std::string> finish_interrupted_book_settings(const fs::path& project) {
    // A first look without the lock: an opening with nothing to finish does not wait for another
    // holder.
    if (!read_book_journal(project, kBookSettingsJournal)) return {};
    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    // Looked at again under the lock, since the save that owned the record may have ended and
    // cleared it while this call was waiting.
    if (!read_book_journal(project, kBookSettingsJournal)) return {};
    // A failed sync returns before the record is cleared, so the next opening tries again.
    if (auto text = core::read_utf8_file(project / std::string(kBookFile)))
        if (auto synced = sync_book_settings(project, *text); !synced) return synced;
    clear_book_journal(project, kBookSettingsJournal);
    return {};
}

}  // namespace folionest::project
