/*
 * Turns a book's manuscript into a Typst source, runs Typst on it and gathers what the writer
 * should hear about the print. compile_book_preview and generate_book_preview_pdf share
 * write_book_source, which collects the units, writes book.typ into the preview folder and saves
 * the settings; generating then compiles that file to a PDF and adds warnings about the fonts and
 * pictures to Typst's own. export_book_preview_pdf works from the book.typ already on disk, so a
 * preview must have been made first. read_pdf_file stands apart and hands a PDF back as base64.
 */
#include "layout/preview.hpp"

#include <sodium.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <tuple>

#include "core/atomic_file.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "layout/book_source.hpp"
#include "layout/collection.hpp"
#include "layout/font_coverage.hpp"
#include "layout/image_layouts.hpp"
#include "layout/settings.hpp"
#include "layout/typst_runner.hpp"
#include "notes/affordances_store.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/journal.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/metadata_paths.hpp"

namespace folionest::layout {

namespace {

namespace fs = std::filesystem;

// What write_book_source hands on: the written source with its path, and the facts face_warnings
// needs after Typst has run. styles and picture_warnings are filled through pointers while the
// source is generated, so they mean nothing before that.
struct PreparedSource {
    fs::path book;
    Json settings;
    std::size_t units = 0;
    std::string title;
    fs::path typst_path;
    std::string language;
    std::string source;
    PrintedStyleUse styles;
    std::vector<std::string> picture_warnings;
};

struct BookFront {
    std::string title;
    std::string author;
    std::string language;
};

// Without a book file the folder's name supplies the title, and author and language are empty; a
// file that exists but cannot be read is an error.
std::expected<BookFront, std::string> read_book_front(const fs::path& book) {
    const fs::path file = book / project::kBookFile;
    if (!project::is_regular(file)) return BookFront{project::title_from_name(core::path_text(book)), "", ""};
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    BookFront front;
    front.title = project::derive_document_title("book.md", *text);
    if (front.title.empty()) front.title = "Untitled Book";
    // The Summary form and the new-book wizard write `author_name`; an
    // `author` of the writer's own still wins. Pandoc's `lang` names the
    // book's language.
    std::string author_name;
    for (const auto& [key, value] : project::parse_front_matter(*text).entries) {
        // Empty values are passed over, and the first filled entry of a key wins. lang and
        // language share one slot, so whichever stands first in the front matter counts.
        if (value.empty()) continue;
        if (key == "author" && front.author.empty()) front.author = value;
        if (key == "author_name" && author_name.empty()) author_name = value;
        if ((key == "lang" || key == "language") && front.language.empty()) front.language = value;
    }
    if (front.author.empty()) front.author = std::move(author_name);
    return front;
}

// The U+XXXX form of a character, after the character itself.
std::string named_character(char32_t c) {
    // Room for "U+", up to eight hex digits and the terminator, eleven bytes in all. Short codes
    // are padded to four digits: é gives "é (U+00E9)".
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    std::string out;
    core::append_utf8(out, c);
    return out + " (" + code + ")";
}

// The first few characters of a list, each as `named_character` gives it.
std::string named_characters(const std::vector<char32_t>& characters) {
    // Keeps a warning readable for a text full of missing characters: of 11, eight are named and "
    // and 3 more" follows.
    constexpr std::size_t kNamed = 8;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < characters.size() && i < kNamed; ++i) names.push_back(named_character(characters[i]));
    std::string list = core::join(names, ", ");
    if (characters.size() > kNamed) list += " and " + std::to_string(characters.size() - kNamed) + " more";
    return list;
}

// What the installed faces cannot print: characters no face draws, and
// styles the book asks for that the face it prints in lacks.
std::vector<std::string> face_warnings(const PreparedSource& prepared) {
    std::vector<std::string> warnings;
    // Also consulted further down, so a character that prints nowhere is not reported a second
    // time as printing in an outside face.
    const std::vector<char32_t> blank = characters_no_face_draws(prepared.source);
    if (!blank.empty())
        warnings.push_back("No installed font can print these characters, so they print as blanks: " +
                           named_characters(blank) + ".");
    // Stays null when the settings have no typography group; each role then goes on with an empty
    // font setting.
    const Json* typography = prepared.settings.is_object() && prepared.settings.contains("typography")
                                 ? &prepared.settings["typography"]
                                 : nullptr;
    for (const auto& [key, role, use] : {std::tuple{"bodyFontFamily", "body", prepared.styles.body},
                                         std::tuple{"headingFontFamily", "heading", prepared.styles.heading}}) {
        const std::string setting = typography && typography->is_object() && typography->contains(key) &&
                                            (*typography)[key].is_string()
                                        ? (*typography)[key].get<std::string>()
                                        : "";
        // The face the role prints in: the choices ahead of it are not installed. With none
        // installed, both checks for this role are skipped.
        const auto found = first_installed_family(typst_font_families(setting));
        if (!found) continue;
        std::vector<std::string> missing;
        if (use.italic && !found->italic) missing.emplace_back("italic");
        if (use.bold && !found->bold) missing.emplace_back("bold");
        if (use.bold_italic && !found->bold_italic) missing.emplace_back("bold italic");
        const std::string named = primary_font_family(setting);
        if (!missing.empty()) {
            // Splits off the last name for the "or": italic, bold and bold italic become "italic,
            // bold or bold italic", and a single name stands alone.
            std::string styles = missing.back();
            if (missing.size() > 1) {
                missing.pop_back();
                styles = core::join(missing, ", ") + " or " + styles;
            }
            std::string face = "The " + std::string(role) + " font " + named;
            if (!core::equals_ascii_ci(named, found->family)) face += " prints in " + found->family + ", which";
            warnings.push_back(face + " has no " + styles + ": such text prints in another of its styles.");
        }
        // Characters the face lacks print in a face further down its list.
        const std::optional<BookLanguage> language = parse_book_language(prepared.language);
        const auto list = typst_font_list(setting, language);
        const auto from = std::ranges::find(list, found->family);
        // Begins at the found family, as the earlier choices are not installed; if the full list
        // does not hold that name, the whole list is used.
        const std::vector<std::string> later(from == list.end() ? list.begin() : from, list.end());
        // Typst sets what no face of the list has in any installed face.
        std::vector<char32_t> outside;
        // Each style is asked about by itself, since a family's bold face may lack what its
        // regular face draws. outside is shared by the four passes, so a character used in several
        // styles is named once.
        for (const auto& [style, italic, bold, text] :
             {std::tuple{"regular", false, false, &use.regular_text}, std::tuple{"italic", true, false, &use.italic_text},
              std::tuple{"bold", false, true, &use.bold_text}, std::tuple{"bold italic", true, true, &use.bold_italic_text}}) {
            if (text->used.empty()) continue;
            const std::vector<FamilyCharacters> printing = families_printing(later, italic, bold, text->used);
            for (char32_t c : text->used) {
                const bool listed = std::ranges::any_of(printing, [c](const FamilyCharacters& f) {
                    return std::ranges::find(f.characters, c) != f.characters.end();
                });
                const auto cp = static_cast<UChar32>(c);
                // The same test as needs_a_glyph_of_its_own in font_coverage.cpp, and the two
                // should stay alike: characters exempt there are absent from blank, so without it
                // a control character that no listed face draws would be reported as printing
                // elsewhere.
                const bool drawn = !core::is_white_space(c) && u_charType(cp) != U_CONTROL_CHAR &&
                                   u_charType(cp) != U_FORMAT_CHAR &&
                                   !u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) &&
                                   !u_hasBinaryProperty(cp, UCHAR_VARIATION_SELECTOR);
                if (drawn && !listed && std::ranges::find(blank, c) == blank.end() &&
                    std::ranges::find(outside, c) == outside.end())
                    outside.push_back(c);
            }
            for (const FamilyCharacters& other : printing) {
                if (other.family == found->family) continue;
                // Arabic, Armenian and Georgian have faces of their own in every list.
                if (other.family.starts_with("Noto ") &&
                    (other.family.ends_with(" Arabic") || other.family.ends_with(" Armenian") || other.family.ends_with(" Georgian")))
                    continue;
                // Chinese, Japanese and Korean text and emoji have faces of
                // their own at the end of every list.
                const bool own_script = other.family.starts_with("Noto ") && other.family.find("CJK") != std::string::npos;
                std::vector<char32_t> stood_in;
                for (char32_t c : other.characters) {
                    if (prints_in_cjk_face(c, language)) continue;
                    const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
                    const bool wide = width == U_EA_WIDE || width == U_EA_FULLWIDTH;
                    const bool emoji = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EMOJI_PRESENTATION) ||
                                       u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
                    // Emoji are passed over in whichever family draws them, wide characters only
                    // in a Noto CJK face. U+4E2D, which is wide, is thus left out there, while a
                    // Latin letter from the same face is narrow and is reported, unless
                    // prints_in_cjk_face claimed it above.
                    if (!(emoji || (own_script && wide))) stood_in.push_back(c);
                }
                if (stood_in.empty()) continue;
                // A face the book names but the system lacks prints as its stand-in: say so.
                const std::string face = core::equals_ascii_ci(named, found->family)
                                             ? found->family
                                             : named + " prints as " + found->family + ", which";
                // Names the style too, because the chosen font may well draw the same character in
                // another style.
                warnings.push_back(named_characters(stood_in) + (stood_in.size() == 1 ? " prints" : " print") +
                                   " in " + other.family + ", since " + face + " has no " + style +
                                   " for " + (stood_in.size() == 1 ? "it." : "them."));
            }
        }
        if (!outside.empty())
            warnings.push_back(named_characters(outside) + (outside.size() == 1 ? " prints" : " print") +
                               " in a face outside the book's fonts, since none of them has " +
                               (outside.size() == 1 ? "it." : "them."));
    }
    return warnings;
}

// Makes missing parents too, and a folder that is already there is no error.
std::expected<void, std::string> make_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    return {};
}

// Steps shared by compile and generate: normalise, collect, read the title,
// make the build folder. `before_write` runs between the folder and the
// source (generate makes `exports` there).
template <class BeforeWrite>
std::expected<PreparedSource, std::string> write_book_source(std::string_view project_path, Json settings,
                                                             std::string_view empty_message,
                                                             BeforeWrite&& before_write) {
    auto book = project::resolve_project_path(project_path);
    if (!book) return std::unexpected(book.error());
    // Comes before the units are collected, so a failure here ends the job with no source written
    // and no settings saved.
    if (auto ready = project::finish_book_work_before_copy(*book, "the book was not typeset"); !ready)
        return std::unexpected(ready.error());
    PreparedSource prepared;
    prepared.book = *book;
    // The normalised form is used for typesetting, for the save below and for the font warnings,
    // so all three agree.
    prepared.settings = normalize_book_layout_settings(std::move(settings));
    auto units = collect_book_preview_units(prepared.book);
    if (!units) return std::unexpected(units.error());
    if (units->empty()) return std::unexpected(std::string(empty_message));
    auto front = read_book_front(prepared.book);
    if (!front) return std::unexpected(front.error());
    prepared.title = front->title;
    prepared.language = front->language;
    prepared.units = units->size();

    auto folder = project::metadata_folder_path(prepared.book, "build/book-preview");
    if (!folder) return std::unexpected(std::move(folder.error()));
    // At this point typst_path and source are still empty, so the callback can rely only on the
    // book, settings, title, language and unit count. An error from it stops the run before
    // book.typ is replaced.
    if (auto ready = before_write(prepared); !ready) return std::unexpected(ready.error());

    // One store connection for the whole book; when it cannot be opened every
    // unit shows why.
    std::optional<std::expected<notes::StoreConnection, std::string>> store;
    // The optional tells whether opening was tried, the expected inside it how that went. A failed
    // open is kept too, so the error is repeated for each unit without trying again.
    const ImageLayoutLookup lookup =
        [&](std::string_view document) -> std::expected<std::vector<ImageLayout>, std::string> {
        // The path is checked first, so a bad one gets its own message and does not open the
        // store.
        if (auto checked = normalize_document_path(document); !checked) return std::unexpected(checked.error());
        if (!store) store = notes::open_affordances_store(prepared.book);
        if (!*store) return std::unexpected((*store).error());
        return load_document_image_layouts((*store)->get(), document);
    };
    BookSourceOptions options;
    options.language = prepared.language;
    // The generator writes into prepared through these two pointers, so prepared must stay where
    // it is until the call below returns.
    options.styles = &prepared.styles;
    options.picture_warnings = &prepared.picture_warnings;
    prepared.source =
        generate_book_typst_source(prepared.book, prepared.settings, *units, front->title, front->author, lookup, options);
    // Gives up the connection before the settings are saved; lookup refers to store and is not
    // called after this.
    store.reset();

    prepared.typst_path = *folder / "book.typ";
    if (auto written = core::replace_file_atomically(prepared.typst_path, prepared.source); !written) {
        return std::unexpected(written.error());
    }
    // Saved last, once the source is on disk, so a failed write does not change the stored
    // settings. prepared.settings is copied, since face_warnings reads it later.
    SaveBookLayoutSettingsRequest save{core::path_text(prepared.book), prepared.settings};
    if (auto saved = save_book_layout_settings(std::move(save)); !saved) return std::unexpected(saved.error());
    return prepared;
}

std::string trimmed_output(const std::string& bytes) {
    return std::string(core::trim(core::utf8_lossy(bytes)));
}

}  // namespace

// Picks the warnings out of Typst's error output and drops unknown-font messages that do not
// matter. The first pass gathers distinct messages and the reported families, the second works out
// which families to keep quiet about, and the last removes their messages; the rest stay in
// Typst's order.
std::vector<std::string> preview_warnings(std::string_view standard_error, const Json& settings,
                                          std::string_view language) {
    constexpr std::string_view kWarning = "warning: ";
    constexpr std::string_view kUnknownFont = "unknown font family: ";
    std::vector<std::string> messages;
    std::set<std::string> unknown;
    for (std::string_view line : core::split_lines(standard_error)) {
        if (!line.starts_with(kWarning)) continue;
        std::string message(core::trim(line.substr(kWarning.size())));
        if (std::ranges::find(messages, message) != messages.end()) continue;
        if (message.starts_with(kUnknownFont)) unknown.insert(message.substr(kUnknownFont.size()));
        messages.push_back(std::move(message));
    }
    // Typst names every missing family of a list, also when a later one
    // printed; what the writer needs is the face they chose and got none of.
    std::set<std::string> quiet;
    for (const char* key : {"bodyFontFamily", "headingFontFamily"}) {
        const Json* group = settings.is_object() && settings.contains("typography") ? &settings["typography"] : nullptr;
        const std::string setting =
            group && group->is_object() && group->contains(key) && (*group)[key].is_string() ? (*group)[key].get<std::string>() : "";
        std::vector<std::string> names;
        // Lowered for comparison with the reported names, which must be in lower case to match.
        for (const std::string& family : typst_font_families(setting)) names.push_back(core::ascii_lower(family));
        const bool printed = std::ranges::any_of(names, [&](const std::string& n) { return !unknown.contains(n); });
        // If one family of the setting was not reported, it counts as printed and all of them go
        // quiet. Otherwise the loop starts at 1 and the first choice keeps its message: for a, b,
        // c with all three unknown, b and c are silenced and a is reported.
        for (std::size_t i = printed ? 0 : 1; i < names.size(); ++i) quiet.insert(names[i]);
        // The faces for other scripts: the characters they would draw are
        // checked on their own.
        const auto all = typst_font_list(setting, parse_book_language(language));
        // Skipping names.size() entries relies on typst_font_list starting with the same families
        // that typst_font_families returns.
        for (std::size_t i = names.size(); i < all.size(); ++i) quiet.insert(core::ascii_lower(all[i]));
    }
    std::erase_if(messages, [&](const std::string& m) {
        return m.starts_with(kUnknownFont) && quiet.contains(m.substr(kUnknownFont.size()));
    });
    return messages;
}

// Must name the same folder that write_book_source asks metadata_folder_path for, because export
// looks here for the book.typ written there.
fs::path book_preview_folder(const fs::path& book) {
    return book / project::kMetadataFolder / "build" / "book-preview";
}

std::expected<std::pair<std::string, std::string>, std::string> read_book_title_and_author(const fs::path& book) {
    auto front = read_book_front(book);
    if (!front) return std::unexpected(front.error());
    return std::pair{std::move(front->title), std::move(front->author)};
}

// Writes the source without running Typst; the callback has nothing to prepare, so it just
// succeeds.
std::expected<BookPreviewSourceResult, std::string> compile_book_preview(CompileBookPreviewRequest request) {
    auto prepared = write_book_source(
        request.projectPath, std::move(request.settings),
        "No manuscript content found. Add chapters or scenes before previewing the book.",
        [](const PreparedSource&) -> std::expected<void, std::string> { return {}; });
    if (!prepared) return std::unexpected(prepared.error());
    return BookPreviewSourceResult{core::path_text(prepared->typst_path), prepared->units, prepared->title};
}

std::expected<BookPreviewResult, std::string> generate_book_preview_pdf(GenerateBookPreviewPdfRequest request) {
    // Set by the callback, since the target depends on the resolved book folder, and read only
    // after write_book_source has succeeded.
    fs::path pdf;
    const bool export_pdf = request.exportPdf;
    auto prepared = write_book_source(
        request.projectPath, std::move(request.settings),
        "No manuscript content found. Add chapters or scenes before generating a book preview.",
        [&](const PreparedSource& p) -> std::expected<void, std::string> {
            // An export asks for a unique name in exports, a folder made only now so that an empty
            // book does not gain one. A plain preview uses one fixed name in the build folder.
            if (export_pdf) {
                const fs::path exports = p.book / "exports";
                if (auto made = make_folders(exports); !made) return made;
                pdf = project::unique_asset_path(exports, "book-preview.pdf");
            } else {
                pdf = book_preview_folder(p.book) / "book-preview.pdf";
            }
            return {};
        });
    if (!prepared) return std::unexpected(prepared.error());
    auto run = run_typst_compile(prepared->typst_path, pdf, book_preview_folder(prepared->book), prepared->book);
    // An error here means there is no Typst result at all; a run that ended badly comes back with
    // an exit code and is handled below.
    if (!run) return std::unexpected(run.error());
    const std::string out = trimmed_output(run->standardOutput);
    const std::string err = trimmed_output(run->standardError);
    if (run->exitCode != 0) return std::unexpected(typst_failure_message(prepared->typst_path, pdf, run->exitCode, out, err));
    const std::string pdf_text = core::path_text(pdf);
    // Failed runs have returned by now, so warnings accompany a finished PDF: Typst's come first,
    // then those about faces, then pictures.
    std::vector<std::string> warnings = preview_warnings(err, prepared->settings, prepared->language);
    for (std::string& warning : face_warnings(*prepared)) warnings.push_back(std::move(warning));
    for (std::string& warning : prepared->picture_warnings) warnings.push_back(std::move(warning));
    return BookPreviewResult{core::path_text(prepared->typst_path),
                             pdf_text,
                             out,
                             err,
                             0,
                             prepared->units,
                             prepared->title,
                             "Book preview generated successfully. PDF written to " + pdf_text + ".",
                             std::move(warnings)};
}

// Compiles the book.typ of the last preview as it stands, so edits made since then do not reach
// the exported PDF until the source is written again.
std::expected<BookPreviewExportResult, std::string> export_book_preview_pdf(ExportBookPreviewPdfRequest request) {
    auto book = project::resolve_project_path(request.projectPath);
    if (!book) return std::unexpected(book.error());
    const fs::path folder = book_preview_folder(*book);
    const fs::path typst_path = folder / "book.typ";
    if (!project::is_regular(typst_path)) {
        return std::unexpected(
            std::string("Book preview has not been generated yet. Generate the preview PDF before exporting."));
    }
    fs::path output;
    if (request.outputPath && !core::trim(*request.outputPath).empty()) {
        // A relative path names a place in the book folder, for the folder
        // made here and for Typst alike.
        output = fs::path(*request.outputPath);
        if (output.is_relative()) output = *book / output;
    } else {
        output = *book / "exports" / "interior.pdf";
    }
    // Holds output by reference and is made once the path is final, so each failure below passes
    // on the folder that was being written to.
    const auto not_written = [&output](std::string error) {
        return std::unexpected(core::disk_error_text(std::move(error), "the PDF was not written", output.parent_path()));
    };
    if (output.has_parent_path()) {
        if (auto made = make_folders(output.parent_path()); !made) return not_written(made.error());
    }
    auto run = run_typst_compile(typst_path, output, folder, *book);
    if (!run) return not_written(run.error());
    if (run->exitCode == 0) return BookPreviewExportResult{core::path_text(output)};
    const std::string out = trimmed_output(run->standardOutput);
    std::string message = "PDF export failed. " + trimmed_output(run->standardError);
    if (!out.empty()) message += "\n" + out;
    return not_written(std::move(message));
}

std::expected<std::string, std::string> read_pdf_file(ReadPdfFileRequest request) {
    const fs::path path(request.path);
    if (!path.is_absolute()) return std::unexpected(std::string("PDF path must be absolute."));
    const std::string ext = path.extension().string();
    // The size test comes first: substr(1) on an empty extension would throw. ".PDF" passes, since
    // case is ignored.
    if (ext.size() != 4 || !core::equals_ascii_ci(std::string_view(ext).substr(1), "pdf")) {
        return std::unexpected("Not a PDF file: " + request.path);
    }
    if (!project::is_regular(path)) return std::unexpected("PDF file not found: " + request.path);
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return std::unexpected(bytes.error());
    // An empty file gives an empty string, not an error.
    if (bytes->empty()) return std::string();
    // The length counts the terminating NUL: 4 bytes need 8 characters with padding, so size is 9
    // and the string is cut to 8 below.
    const std::size_t size = sodium_base64_encoded_len(bytes->size(), sodium_base64_VARIANT_ORIGINAL);
    std::string encoded(size, '\0');
    sodium_bin2base64(encoded.data(), size, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(size - 1);  // the terminating NUL
    return encoded;
}

}  // namespace folionest::layout
