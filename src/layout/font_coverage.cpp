#include "layout/font_coverage.hpp"

#include <fontconfig/fontconfig.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace folionest::layout {

namespace {

// The configuration and the font caches are read once per process; a font
// installed later is seen after a restart, as by other programs. They are
// given back at exit, so that a leak check sees only the program's own.
FcConfig* font_config() {
    // A failed FcInit is not tried again: the lambda returns normally, so call_once counts as done
    // and config stays null for the rest of the process.
    static std::once_flag once;
    static FcConfig* config = nullptr;
    std::call_once(once, [] {
        if (!FcInit()) return;
        config = FcConfigGetCurrent();
        std::atexit(FcFini);
    });
    return config;
}

struct FcPatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FcObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FcFontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// White space, controls, format characters, default ignorables and variation selectors give false,
// since a face that lacks them leaves no visible gap. U+200D, the zero width joiner, is one: its
// category is format.
bool needs_a_glyph_of_its_own(char32_t c) {
    const auto cp = static_cast<UChar32>(c);
    if (core::is_white_space(c) || u_charType(cp) == U_CONTROL_CHAR || u_charType(cp) == U_FORMAT_CHAR) return false;
    return !u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) && !u_hasBinaryProperty(cp, UCHAR_VARIATION_SELECTOR);
}

}  // namespace

std::vector<char32_t> characters_no_face_draws(std::string_view text) {
    std::vector<char32_t> wanted;
    std::vector<bool> seen;
    core::add_new_non_ascii_characters(text, seen, wanted);
    std::erase_if(wanted, [](char32_t c) { return c == 0xFFFD || !needs_a_glyph_of_its_own(c); });
    if (wanted.empty()) return wanted;
    FcConfig* config = font_config();
    if (!config) return {};
    // A pattern without properties matches every font, so the list covers all installed faces.
    std::unique_ptr<FcPattern, FcPatternDeleter> any(FcPatternCreate());
    std::unique_ptr<FcObjectSet, FcObjectSetDeleter> fields(FcObjectSetBuild(FC_CHARSET, nullptr));
    std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontList(config, any.get(), fields.get()));
    if (!fonts) return {};
    // Each face strikes out what it draws, so what is left at the end is drawn by none; the loop
    // stops as soon as nothing is left.
    for (int i = 0; i < fonts->nfont && !wanted.empty(); ++i) {
        FcCharSet* drawn = nullptr;
        if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &drawn) != FcResultMatch) continue;
        std::erase_if(wanted, [&](char32_t c) { return FcCharSetHasChar(drawn, c); });
    }
    return wanted;
}

std::optional<FamilyStyles> first_installed_family(const std::vector<std::string>& families) {
    FcConfig* config = font_config();
    if (!config) return std::nullopt;
    for (const std::string& family : families) {
        std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        std::unique_ptr<FcObjectSet, FcObjectSetDeleter> fields(FcObjectSetBuild(FC_SLANT, FC_WEIGHT, nullptr));
        std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontList(config, pattern.get(), fields.get()));
        if (!fonts || fonts->nfont == 0) continue;
        FamilyStyles styles{family};
        for (int i = 0; i < fonts->nfont; ++i) {
            // These defaults stand when a face gives no integer for the property, so such a face
            // counts as regular roman.
            int slant = FC_SLANT_ROMAN;
            int weight = FC_WEIGHT_REGULAR;
            FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
            FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
            // Typst takes the nearest weight: a semibold serves as bold.
            const bool italic = slant != FC_SLANT_ROMAN;
            // A face counts under one style alone: a semibold italic sets bold_italic and leaves
            // italic and bold as they were.
            const bool bold = weight >= FC_WEIGHT_DEMIBOLD;
            if (italic && bold) styles.bold_italic = true;
            else if (italic) styles.italic = true;
            else if (bold) styles.bold = true;
            else styles.regular = true;
        }
        return styles;
    }
    return std::nullopt;
}

std::vector<FamilyCharacters> families_printing(const std::vector<std::string>& families, bool italic, bool bold,
                                                std::vector<char32_t> wanted) {
    std::vector<FamilyCharacters> printing;
    FcConfig* config = font_config();
    if (!config) return printing;
    const int target = bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR;
    for (const std::string& family : families) {
        if (wanted.empty()) break;
        std::unique_ptr<FcPattern, FcPatternDeleter> pattern(FcPatternCreate());
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        std::unique_ptr<FcObjectSet, FcObjectSetDeleter> fields(FcObjectSetBuild(FC_SLANT, FC_WEIGHT, FC_CHARSET, nullptr));
        std::unique_ptr<FcFontSet, FcFontSetDeleter> fonts(FcFontList(config, pattern.get(), fields.get()));
        if (!fonts) continue;
        // The nearest face: the slant first, then the weight.
        FcCharSet* drawn = nullptr;
        int best = 0;
        for (int i = 0; i < fonts->nfont; ++i) {
            int slant = FC_SLANT_ROMAN;
            int weight = FC_WEIGHT_REGULAR;
            FcPatternGetInteger(fonts->fonts[i], FC_SLANT, 0, &slant);
            FcPatternGetInteger(fonts->fonts[i], FC_WEIGHT, 0, &weight);
            FcCharSet* set = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &set) != FcResultMatch) continue;
            // A wrong slant costs 1000, more than any gap between fontconfig weights, so slant
            // decides first. For bold italic the target is 200: an italic face of weight 80 scores
            // 120 and beats a roman bold, which scores 1000.
            const int distance = ((slant != FC_SLANT_ROMAN) != italic ? 1000 : 0) + std::abs(weight - target);
            // The test of `drawn` lets the first usable face in, since best starts at 0; on a tie
            // the earlier face stays.
            if (!drawn || distance < best) {
                drawn = set;
                best = distance;
            }
        }
        if (!drawn) continue;
        FamilyCharacters found{family, {}};
        // Moves each character the face draws from wanted to found, which hides it from later
        // families.
        std::erase_if(wanted, [&](char32_t c) {
            if (!FcCharSetHasChar(drawn, c)) return false;
            found.characters.push_back(c);
            return true;
        });
        if (!found.characters.empty()) printing.push_back(std::move(found));
    }
    return printing;
}

}  // namespace folionest::layout
