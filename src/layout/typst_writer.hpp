#pragma once
// The Typst writer's own pieces, shared by its files and by no caller
// outside layout/: the body writer and the helpers it calls.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <list>
#include <set>
#include <tuple>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/atomic_file.hpp"
#include "core/html_tags.hpp"
#include "core/markdown.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "images/picture.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

#include "layout/typst_markup.hpp"

namespace folionest::layout::typst_detail {

namespace fs = std::filesystem;
using core::MarkdownNode;
using core::MarkdownNodeType;
using core::trim;

// A text as it prints: through `folionest-text`, as a string literal.
std::string text_call(std::string_view text);

// Wiki-style embeds ("![[map.png|50%]]") as Markdown images.
std::string rewrite_embeds(std::string_view text);

bool is_markdown_space(char c);

// Pandoc's fenced div lines (":::" with or without attributes) go; code
// fences keep their lines.
std::string without_div_fences(std::string_view text);

// "&amp;", "&eacute;", "&#233;" as the parser reads them; anything else as written.
std::string decode_entities(std::string_view text);

// Each run of white space as one space, none at the end.
std::string collapse_spaces(std::string_view text);

// The text of an HTML block, its tags and comments left out; block tags
// part paragraphs.
std::vector<std::string> html_paragraphs(std::string_view html);

std::string node_plain_text(const MarkdownNode& node);

// Where a drop cap's letter is in printed text: the bytes of the opening
// marks before it (quotes, brackets, spaces) and of the letter with its
// accents; 0 for the letter when the text holds marks only.
std::pair<std::size_t, std::size_t> split_initial(std::string_view text);

// Whether the letter at `at` is of a script whose letters join their
// neighbours (Arabic, Syriac, N'Ko, Mongolian and their like).
bool joins_letters(std::string_view text, std::size_t at);

// The bytes of the joined word from `at`: its letters and their marks; 0
// when it has more than a short word's letters.
std::size_t joined_word_length(std::string_view text, std::size_t at);

// A line may break after a Chinese or Japanese character, or a closing mark,
// without a space...
bool breaks_after(char32_t cp);

// ...but never before a closing mark or a small kana.
bool stays_with_previous(char32_t cp);

// Whether most of a text's letters read right to left, or left to right;
// none when neither has more.
std::optional<bool> mostly_right_to_left(std::string_view text);

std::optional<std::string> picture_file_problem(const fs::path& file, const fs::path& root, bool allow_svg);

// `alt_part` is the picture's alt text as the parser read it, with any size
// suffix; `url` its destination.
std::string image_block(const fs::path& book_root, std::string_view document_path, std::string_view alt_part,
                        std::string_view url, const std::vector<ImageLayout>& layouts, PreviewPictures& pictures,
                        const QuoteMarks& marks, std::vector<UnplacedPicture>* unplaced);

std::string alignment_word(std::string_view alignment);

bool is_unit_word(std::string_view unit);

// Writes the parsed body as Typst markup. Each run of text goes in through
// `folionest-text` as a string literal; structure becomes Typst's own
// elements.
class BodyWriter {
public:
    BodyWriter(const fs::path& book_root, std::string_view document_path, bool drop_cap,
               const std::vector<ImageLayout>& layouts, PreviewPictures& pictures, const BodyOptions& options)
        : root_(book_root),
          document_(document_path),
          drop_cap_(drop_cap),
          layouts_(layouts),
          pictures_(pictures),
          scene_break_(options.scene_break),
          marks_(options.quotes ? *options.quotes : quote_marks(std::nullopt)),
          smart_(marks_),
          styles_(options.styles),
          unplaced_(options.unplaced),
          title_(options.title),
          right_to_left_(options.right_to_left) {}

    std::string write(const MarkdownNode& doc);

private:
    // The contents entry is written first, with no notes, so that the
    // title's notes print where the title does.
    void chapter_title(const MarkdownNode& heading);

    // Blocks of the body itself: paragraphs as "#par[...]", each block ending
    // with a blank line.
    void top_block(std::string& out, const MarkdownNode& node);

    // Pandoc's table caption: a paragraph that begins with ":" or "Table:"
    // right after a table. It goes into that table's figure.
    static std::optional<std::string_view> caption_start(const MarkdownNode& node);

    // Notes the caption of the table at `i` and answers whether the block at
    // `i` is a caption already taken.
    bool take_table_caption(const std::vector<MarkdownNode>& nodes, std::size_t i);

    std::string table_caption_markup(const MarkdownNode& caption);

    // A paragraph of the body; its pictures stand as blocks of their own
    // between the text before and after them.
    // The picture an inline stands for: an image, or a link around one.
    static const MarkdownNode* picture_of(const MarkdownNode& node);

    std::string picture(const MarkdownNode& image);

    void top_paragraph(std::string& out, const std::vector<MarkdownNode>& inlines);

    // Pandoc's attributes right after a picture ("{width=50%}") are not text.
    static const MarkdownNode* without_picture_attributes(const MarkdownNode& node, bool after_picture,
                                                          std::list<MarkdownNode>& trimmed);

    // A paragraph of inlines. The drop cap writes the whole paragraph
    // itself; when the paragraph opens with no letter to take, it is written
    // plain, its notes still to print. A paragraph reads in the book's
    // direction unless most of its letters read the other way: a Hebrew
    // word opening an English paragraph does not turn it.
    void text_paragraph(std::string& out, const std::vector<const MarkdownNode*>& run);

    void opened_with_drop_cap(std::string& out, const std::string& cap);

    void paragraph(std::string& out, const std::string& markup);

    // The drop cap takes the paragraph's first letter (after any opening
    // marks) and sets the rest word by word, each word with its marks and
    // notes and the space or line break after it, so that it can measure how
    // many words fit beside the letter. Chinese and Japanese text breaks
    // between characters. None when markup comes before the first letter.
    std::string drop_cap(const std::vector<const MarkdownNode*>& given);

    struct Words {
        BodyWriter& writer;
        // Each word's markup and what follows it: " ", "\n" for a line
        // break, or nothing between two Chinese characters.
        std::vector<std::pair<std::string, std::string>> done;
        std::string lead;
        std::string initial;
        bool blocked = false;
        // The letter is a word of its own ("A man"), not the start of one.
        bool initial_alone = false;
        std::string current;
        std::string text;
        std::vector<std::string_view> styles;
        bool taking() const { return initial.empty() && !blocked; }
        void flush_text() {
            if (text.empty()) return;
            std::string printed = writer.smart_.apply(text);
            text.clear();
            if (taking()) {
                const auto [marks, letter] = split_initial(printed);
                lead += printed.substr(0, marks);
                if (letter == 0) return;
                std::size_t taken = letter;
                if (joins_letters(printed, marks)) {
                    // A joining script's letter cut from its word would
                    // print in its isolated form: the cap is the whole word,
                    // or none when the word is too long to stand as one.
                    taken = joined_word_length(printed, marks);
                    if (taken == 0) {
                        blocked = true;
                        return;
                    }
                }
                initial = printed.substr(marks, taken);
                printed.erase(0, marks + taken);
            }
            if (printed.empty()) return;
            writer.note_style(printed);
            std::string piece = text_call(printed);
            for (auto it = styles.rbegin(); it != styles.rend(); ++it) piece = std::string(*it) + piece + "]";
            current += piece;
        }
        void end_word(std::string_view after) {
            flush_text();
            if (current.empty()) {
                if (done.empty() && !initial.empty() && !after.empty()) initial_alone = true;
                // A space or a line break after the break that follows a
                // closing mark, or a line break after a space, still counts.
                if (!done.empty() && !after.empty() && done.back().second != "\n") done.back().second = after;
                return;
            }
            done.emplace_back(std::move(current), std::string(after));
            current.clear();
        }
        void add_text(std::string_view piece) {
            std::size_t pos = 0;
            while (pos < piece.size()) {
                const std::size_t at = pos;
                const char32_t cp = core::decode_utf8(piece, pos);
                if (cp < 0x80 && is_markdown_space(static_cast<char>(cp))) {
                    end_word(" ");
                    writer.smart_.space();
                    continue;
                }
                text.append(piece.substr(at, pos - at));
                if (breaks_after(cp)) {
                    std::size_t peek = pos;
                    if (pos >= piece.size() || !stays_with_previous(core::decode_utf8(piece, peek))) end_word("");
                }
            }
        }
        void add_markup(const std::string& markup) {
            flush_text();
            if (taking()) blocked = true;
            current += markup;
        }
    };

    void split_words(const std::vector<const MarkdownNode*>& nodes, Words& words);

    // Blocks inside lists, quotes and notes: their paragraphs as plain
    // content, parted by blank lines. Nothing is written for an empty block.
    void block(std::string& out, const MarkdownNode& node);

    std::string blocks(const std::vector<MarkdownNode>& nodes, std::string_view separator = "\n\n");

    void table(std::string& out, const MarkdownNode& node);

    std::string heading_inlines(const MarkdownNode& node);

    // Leaves out line breaks and white space at both ends of a run of inlines.
    static void trim_run(std::vector<const MarkdownNode*>& run);

    // A paragraph's inlines, its quotes read afresh.
    std::string inline_markup(const std::vector<const MarkdownNode*>& nodes);

    // The gathered text as it prints, which then starts afresh.
    std::string text_piece(std::string& text);

    // A text that is a paragraph of its own.
    std::string printed_text(std::string_view text);

    // `printed` is the text as it prints in the current style.
    void note_style(std::string_view printed);

    static std::vector<const MarkdownNode*> children_of(const MarkdownNode& node);

    // The length of the Pandoc attribute group ("{#id .class key=value}")
    // that starts at `at`; 0 when none does.
    static std::size_t attribute_group(std::string_view text, std::size_t at);

    // Pandoc's bracketed spans ("[Patrick Henry]{#hp .name}") print their
    // text, and the attributes after a link go; other brackets stay. The
    // parser leaves a span's brackets in the text around its inlines.
    static std::vector<const MarkdownNode*> without_span_markup(const std::vector<const MarkdownNode*>& nodes,
                                                                std::list<MarkdownNode>& copies);

    // Text gathers in `text` until markup of its own comes; white space runs
    // print as one space.
    void inlines(std::string& out, std::string& text, const std::vector<const MarkdownNode*>& given, bool ends);

    // A note prints once, where it is first referred to; a later reference
    // prints the same number again.
    std::string footnote(const std::string& key);

    // Unique in the book: the unit's path, its bytes other than letters and
    // digits written out, and the note's number.
    std::string note_label(const std::string& key) const;

    // Typst gives up past 64 nested elements (quotes, lists, emphasis,
    // notes): deeper Markdown prints its text without the extra levels.
    static constexpr int kMaxNesting = 12;
    struct Nested {
        explicit Nested(int& depth) : depth_(depth) { ++depth_; }
        ~Nested() { --depth_; }
        int& depth_;
    };
    int nesting_ = 0;

    const fs::path& root_;
    std::string_view document_;
    bool drop_cap_;
    bool indent_next_ = false;
    // The unit opens here, or a scene after a break.
    bool flush_next_ = true;
    const std::vector<ImageLayout>& layouts_;
    PreviewPictures& pictures_;
    std::string_view scene_break_;
    const QuoteMarks& marks_;
    SmartPunctuation smart_;
    PrintedStyleUse* styles_;
    std::vector<UnplacedPicture>* unplaced_;
    TitleMarkup* title_;
    bool right_to_left_;
    bool without_notes_ = false;
    int emph_ = 0;
    int strong_ = 0;
    int heading_ = 0;
    const MarkdownNode* table_caption_ = nullptr;
    std::map<std::string, const MarkdownNode*> notes_;
    std::set<std::string> open_notes_;
    std::set<std::string> printed_notes_;
};

}  // namespace folionest::layout::typst_detail
