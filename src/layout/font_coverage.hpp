#pragma once
// What the installed faces can print, asked of fontconfig: the characters
// that no face draws (Typst leaves them blank and says nothing) and the
// styles a family lacks (Typst makes none of its own).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folionest::layout {

// The characters of `text` that no installed face draws, each once, in the
// order of their first use. Plain ASCII, white space, controls and the
// characters that never need a glyph (joiners, variation selectors) count as
// drawn.
std::vector<char32_t> characters_no_face_draws(std::string_view text);

struct FamilyStyles {
    std::string family;
    bool regular = false;
    bool italic = false;
    bool bold = false;
    bool bold_italic = false;
};

// The first of `families` that is installed, with the styles it has; none
// when none of them is.
std::optional<FamilyStyles> first_installed_family(const std::vector<std::string>& families);

// Which of `families` prints each of `wanted` in a style: Typst takes each
// family's face nearest the style and sets a character in the first family
// whose face draws it. Each family with the characters it prints, in list
// order; characters no family draws are left out.
struct FamilyCharacters {
    std::string family;
    std::vector<char32_t> characters;
};
std::vector<FamilyCharacters> families_printing(const std::vector<std::string>& families, bool italic, bool bold,
                                                std::vector<char32_t> wanted);

}  // namespace folionest::layout
