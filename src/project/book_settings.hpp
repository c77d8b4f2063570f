#pragma once
// The settings file .folionest/settings.json of a book or a series.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace folionest::project {

// Values as book creation and the settings sync keep them.
std::string normalize_book_type(std::string_view book_type);
// "fiction", "nonfiction", "short_story" and "worldbuilding" stay; anything
// else becomes the (already normalised) book type.
std::string normalize_project_flavor(std::string_view flavor, std::string_view book_type);
std::string normalize_audience_age_group(std::string_view age_group);
std::string normalize_audience_sex_gender(std::string_view sex_gender);
std::string normalize_point_of_view(std::string_view point_of_view);

struct BookSettingsValues {
    std::string title;
    std::string bookType;
    std::string projectFlavor;
    std::string genre;
    std::string authorName;
    std::string seriesName;
    std::string bookNumber;
    std::string description;
    std::string audienceAgeGroup;
    std::string audienceSexGender;
    std::string pointOfView;
    std::string structure;
};

// One compact line, members in byte order of their keys, and a line feed.
// The values are written as given: callers normalise first.
std::string build_book_settings_json(const BookSettingsValues& values);
std::string build_series_settings_json(std::string_view title, std::string_view series_type);

// Rewrites the book form from the front matter of `book_markdown`, keeping
// the structure chosen at creation. Called after book.md has been saved.
std::expected<void, std::string> sync_book_settings(const std::filesystem::path& project,
                                                    std::string_view book_markdown);

// Writes book.md and then its settings file as one piece of work (the caller
// holds the book's lock): a run killed between the two is finished at the
// next opening, so the two never keep different titles.
std::expected<void, std::string> save_book_file(const std::filesystem::path& project, std::string_view markdown);
// Brings the settings file into step with book.md after such a killed run.
std::expected<void, std::string> finish_interrupted_book_settings(const std::filesystem::path& project);

}  // namespace folionest::project
