#pragma once
// The words a printed book takes from its language: the chapter label, how
// the contents joins it to the title, and the contents' own title. English
// for a language the table does not hold.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "layout/smart_punctuation.hpp"

namespace folionest::layout {

// "Chapter 3", "Kapitel 3", "第3章".
std::string chapter_label(const std::optional<BookLanguage>& language, std::int64_t number);

// How the contents joins a chapter's label and its title: Japanese and
// Chinese with a full-width space, French with a narrow no-break space
// before the colon, Korean with a space.
std::string_view contents_joint(const std::optional<BookLanguage>& language);

// The contents' title as stored; the stored default in the book's language.
std::string contents_title(const std::optional<BookLanguage>& language, const std::string& stored);

}  // namespace folionest::layout
