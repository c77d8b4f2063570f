// The words a printed book takes from its language: the chapter label, how
// the contents joins it to the title, and the contents' own title.
#include "layout/language_words.hpp"

#include "core/text.hpp"

namespace folionest::layout {

namespace {

// The chapter label ("{}" stands for the number) and the contents' title
// in the book's language; English for a language missing here.
struct LanguageWords {
    std::string_view language;
    std::string_view chapter;
    std::string_view contents;
};
constexpr LanguageWords kLanguageWords[] = {
    {"en", "Chapter {}", "Contents"},
    {"de", "Kapitel {}", "Inhalt"},
    {"fr", "Chapitre {}", "Table des matières"},
    {"ru", "Глава {}", "Содержание"},
    {"uk", "Розділ {}", "Зміст"},
    {"be", "Раздзел {}", "Змест"},
    {"bg", "Глава {}", "Съдържание"},
    {"es", "Capítulo {}", "Índice"},
    {"it", "Capitolo {}", "Indice"},
    {"pt", "Capítulo {}", "Sumário"},
    {"ca", "Capítol {}", "Índex"},
    {"nl", "Hoofdstuk {}", "Inhoud"},
    {"sv", "Kapitel {}", "Innehåll"},
    {"da", "Kapitel {}", "Indhold"},
    {"no", "Kapittel {}", "Innhold"},
    {"nb", "Kapittel {}", "Innhold"},
    {"nn", "Kapittel {}", "Innhald"},
    {"fi", "Luku {}", "Sisällys"},
    {"is", "Kafli {}", "Efnisyfirlit"},
    {"pl", "Rozdział {}", "Spis treści"},
    {"cs", "Kapitola {}", "Obsah"},
    {"sk", "Kapitola {}", "Obsah"},
    {"sl", "Poglavje {}", "Kazalo"},
    {"hr", "Poglavlje {}", "Sadržaj"},
    {"bs", "Poglavlje {}", "Sadržaj"},
    {"sr", "Поглавље {}", "Садржај"},
    {"hu", "{}. fejezet", "Tartalom"},
    {"ro", "Capitolul {}", "Cuprins"},
    {"et", "Peatükk {}", "Sisukord"},
    {"lt", "{} skyrius", "Turinys"},
    {"lv", "{}. nodaļa", "Saturs"},
    {"el", "Κεφάλαιο {}", "Περιεχόμενα"},
    {"tr", "Bölüm {}", "İçindekiler"},
    {"he", "פרק {}", "תוכן העניינים"},
    {"ar", "الفصل {}", "المحتويات"},
    {"ja", "第{}章", "目次"},
    {"zh", "第{}章", "目录"},
    {"ko", "제{}장", "목차"},
};

const LanguageWords& language_words(const std::optional<BookLanguage>& language) {
    if (language)
        for (const LanguageWords& words : kLanguageWords)
            if (words.language == language->language) return words;
    return kLanguageWords[0];
}

}  // namespace

std::string chapter_label(const std::optional<BookLanguage>& language, std::int64_t number) {
    return core::replace_all(language_words(language).chapter, "{}", std::to_string(number));
}

// How the contents joins a chapter's label and its title: Japanese and
// Chinese with a full-width space, French with a narrow no-break space
// before the colon, Korean with a space.
std::string_view contents_joint(const std::optional<BookLanguage>& language) {
    if (language && (language->language == "ja" || language->language == "zh")) return "\u3000";
    if (language && language->language == "ko") return " ";
    if (language && language->language == "fr") return "\u202F: ";
    return ": ";
}

// The contents' title as stored; the stored default in the book's language.
std::string contents_title(const std::optional<BookLanguage>& language, const std::string& stored) {
    if (stored != kLanguageWords[0].contents) return stored;
    if (language && language->language == "zh" && language->traditional) return "目錄";
    return std::string(language_words(language).contents);
}

}  // namespace folionest::layout
