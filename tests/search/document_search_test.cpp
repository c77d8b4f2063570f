#include "search/document_search.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/markdown.hpp"
#include "core/text.hpp"
#include "core/word_count.hpp"
#include "health/index_store.hpp"
#include "manuscript/tree.hpp"
#include "support/child_process.hpp"
#include "support/opened_files.hpp"
#include "support/temp_dir.hpp"

using namespace folionest::search;
using folionest::testing::TempDir;
using folionest::testing::write_file;

namespace {

std::string chapter(const std::string& body, const std::string& extra = "") {
    return "---\ntitle: T\ninclude_in_manuscript: true\n" + extra + "---\n" + body;
}

std::vector<DocumentSearchResult> find(const TempDir& dir, const std::string& query,
                                       std::optional<std::uint64_t> limit = std::nullopt) {
    auto response = search_project_documents({dir.path().string(), query, limit});
    EXPECT_TRUE(response) << (response ? "" : response.error());
    return response ? response->results : std::vector<DocumentSearchResult>{};
}

// The characters from..to of a text, counted in UTF-16 units.
std::string utf16_slice(const std::string& text, std::uint64_t from, std::uint64_t to) {
    std::string out;
    std::uint64_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = folionest::core::decode_utf8(text, pos);
        if (units >= from && units < to) out.append(text, start, pos - start);
        units += cp > 0xFFFF ? 2 : 1;
    }
    return out;
}

}  // namespace

// What a reader sees is what is found: phrases across line breaks and
// emphasis, entities as their characters, never a picture path or a link
// destination; the snippet is the text as read, the offsets exact.
TEST(DocumentSearch, MatchesTheTextAsRead) {
    struct Case {
        std::string body;
        std::string query;
        std::vector<std::string> matched;  // the source text of each hit
        std::string snippet;               // of the first hit
        std::string highlighted;
    };
    const std::vector<Case> cases = {
        {"The old\nhouse stood.", "old house", {"old\nhouse"}, "The old house stood.", "old house"},
        {"It was *very* dark.", "VERY   dark", {"very* dark"}, "It was very dark.", "very dark"},
        {"The **old**  \n  _house_ here", "old house", {"old**  \n  _house"}, "The old house here", "old house"},
        {"Caf&eacute; noir", "café noir", {"Caf&eacute; noir"}, "Café noir", "Café noir"},
        {"&#67;af&#xE9; and caf&amp;", "café", {"&#67;af&#xE9;"}, "Café and caf&", "Café"},
        {"![Hester at the gate](assets/images/characters/hester-vane/legend.png)\n\nHester waited.", "hester",
         {"Hester", "Hester"}, "Hester at the gate Hester waited.", "Hester"},
        {"[the harbour](harbour.md) and <img src=\"harbour.png\"> harbour", "harbour", {"harbour", "harbour"},
         "the harbour and harbour", "harbour"},
        {"[harbour]: https://harbour.example\n\nNo word.", "harbour", {}, "", ""},
        {"![[maps/harbour.png]]\n\n| Boat | Crew |\n|---|:-:|\n| Gull | 3 |\n\nThe harbour.", "harbour", {"harbour"},
         "Boat Crew Gull 3 The harbour.", "harbour"},
        {"# Chapter *One*\n\n> A quote with `code` and \\*stars\\*.", "quote", {"quote"},
         "Chapter One A quote with code and *stars*.", "quote"},
        // Only real tags and comments are hidden: an autolink's address, a code
        // span's brackets and a name no HTML element has read as text.
        {"Letters at <https://archive.example.org/letters> and <ann@example.org>.", "archive",
         {"archive"}, "Letters at https://archive.example.org/letters and ann@example.org.", "archive"},
        {"Type `a <b> c` here.", "a <b> c", {"a <b> c"}, "Type a <b> c here.", "a <b> c"},
        {"She typed <Enter> and waited. <sigh> Nothing.", "sigh", {"sigh"},
         "She typed <Enter> and waited. <sigh> Nothing.", "sigh"},
        {"<span title=\"gate\">The</span> gate<!-- gate --> <b>shut</b>", "gate", {"gate"}, "The gate shut", "gate"},
        // A phrase runs into and out of a link's text, references too.
        {"She drove a [red](http://u.v/w) car home.", "a red car", {"a [red](http://u.v/w) car"},
         "She drove a red car home.", "a red car"},
        {"*the [Times](http://t.co/x) report*", "Times report", {"Times](http://t.co/x) report"},
         "the Times report", "Times report"},
        {"[the inn] before dawn, [the Inn][] at noon.\n\n[The  inn]: http://inn.example", "inn before",
         {"inn] before"}, "the inn before dawn, the Inn at noon.", "inn before"},
        {"The [wet][r] road.\n\n[r]: http://r.example", "wet road", {"wet][r] road"}, "The wet road.", "wet road"},
        // Brackets no definition makes a link are the reader's text.
        {"[the inn] before dawn", "inn before", {}, "", ""},
        // Markers inside a word and spaces the text lacks still count.
        {"snake_case", "snakecase", {}, "", ""},
        {"oldhouse", "old house", {}, "", ""},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "manuscript/chapter-1.md", chapter(c.body));
        const std::string file = chapter(c.body);
        const std::size_t body = file.size() - c.body.size();
        const auto hits = find(dir, c.query);
        std::vector<std::string> matched;
        for (const auto& hit : hits) matched.push_back(file.substr(hit.matchStart, hit.matchEnd - hit.matchStart));
        EXPECT_EQ(matched, c.matched) << c.body;
        if (hits.empty()) continue;
        EXPECT_GE(hits[0].matchStart, body);
        EXPECT_EQ(hits[0].snippet, c.snippet) << c.body;
        EXPECT_EQ(utf16_slice(hits[0].snippet, hits[0].snippetMatchStart, hits[0].snippetMatchEnd), c.highlighted)
            << c.body;
    }
}

TEST(DocumentSearch, OffsetsSnippetsAndFolding) {
    TempDir dir;
    write_file(dir / "manuscript/chapter-1.md", chapter("night 😀 Night NIGHT aaaa ΟΔΟΣ İstanbul\n", "night: x\n"));
    const auto hits = find(dir, "  NiGhT ");
    ASSERT_EQ(hits.size(), 3u);  // the front matter is never searched
    const std::size_t body = std::string("---\ntitle: T\ninclude_in_manuscript: true\nnight: x\n---\n").size();
    EXPECT_EQ(hits[0].matchStart, body);
    EXPECT_EQ(hits[0].matchEnd, body + 5);
    EXPECT_EQ(hits[1].matchStart, body + 6 + 3);  // the emoji counts two UTF-16 units
    EXPECT_EQ(hits[0].title, "1: T");
    EXPECT_EQ(hits[0].snippet, "night 😀 Night NIGHT aaaa ΟΔΟΣ İstanbul ...");  // the trailing line feed gives the suffix
    EXPECT_EQ(hits[1].snippetMatchStart, 9u);
    EXPECT_EQ(hits[1].snippetMatchEnd, 14u);
    EXPECT_EQ(find(dir, "aa").size(), 2u);
    // Any word finds itself, whatever its letters.
    EXPECT_EQ(find(dir, "ΟΔΟΣ").size(), 1u);
    EXPECT_EQ(find(dir, "İstanbul").size(), 1u);
    EXPECT_TRUE(find(dir, "   ").empty());
    EXPECT_FALSE(search_project_documents({(dir / "missing").string(), " ", std::nullopt}));
}

TEST(DocumentSearch, ContextWindowOfFiftyWords) {
    TempDir dir;
    std::string before49, before50;
    for (int i = 0; i < 49; ++i) before49 += "w" + std::to_string(i) + " ";
    before50 = "first extra " + before49;
    write_file(dir / "manuscript/chapter-1.md", chapter(before49 + "target end"));
    write_file(dir / "manuscript/chapter-2.md", chapter(before50 + "target end"));
    const auto hits = find(dir, "target");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_TRUE(hits[0].snippet.starts_with("w0 "));
    EXPECT_EQ(hits[1].snippet, "... extra " + before49 + "target end");
    EXPECT_EQ(hits[1].snippet.substr(hits[1].snippetMatchStart, 6), "target");
}

TEST(DocumentSearch, WhichDocumentsOrderAndLimit) {
    TempDir dir;
    std::string many;
    for (int i = 0; i < 60; ++i) many += "sea ";
    write_file(dir / "manuscript/chapter-10.md", chapter(many));
    write_file(dir / "manuscript/chapter-2.md", chapter(many));
    write_file(dir / "manuscript/first.md", chapter("sea", "order: 1\nunit_type: chapter\n"));
    write_file(dir / "manuscript/excluded.md", "---\ntitle: X\n---\nsea\n");
    write_file(dir / "manuscript/chapter-3.beat-sheet.md", chapter("sea"));
    write_file(dir / "manuscript/characters-compilation.md", chapter("sea"));
    write_file(dir / "scenes/scene-1.md", chapter("sea"));
    write_file(dir / "codex/characters/sea.md", chapter("sea"));
    const auto hits = find(dir, "sea");
    ASSERT_EQ(hits.size(), 100u);
    // Each chapter's first match, then each one's second, and so on: 1, 50, 49.
    EXPECT_EQ(hits[0].relativePath, "manuscript/first.md");
    EXPECT_EQ(hits[1].relativePath, "manuscript/chapter-2.md");
    EXPECT_EQ(hits[50].relativePath, "manuscript/chapter-2.md");
    EXPECT_EQ(hits[51].relativePath, "manuscript/chapter-10.md");
    EXPECT_LT(hits[51].matchStart, hits[52].matchStart);
    EXPECT_EQ(find(dir, "sea", 0).size(), 1u);
    EXPECT_EQ(find(dir, "sea", 250).size(), 100u);
    // A linked chapter is not followed out of the project.
    TempDir outside;
    write_file(outside / "elsewhere.md", chapter("kraken"));
    std::filesystem::create_symlink(outside / "elsewhere.md", dir / "manuscript/chapter-0.md");
    EXPECT_TRUE(find(dir, "kraken").empty());
    // A file that is not UTF-8 does not stop the search.
    write_file(dir / "manuscript/chapter-4.md", chapter("sea \xff"));
    EXPECT_EQ(find(dir, "sea", 5).size(), 5u);
}

// Plain-ASCII chapters take a byte scan; it must agree with the Unicode rule,
// including query letters whose lower case is ASCII ("İ" is "i", the Kelvin
// sign is "k") and matches that end the body.
TEST(DocumentSearch, AsciiChaptersFollowTheSameFolding) {
    struct Case {
        std::string body;
        std::string query;
        std::size_t hits;
    };
    const std::vector<Case> cases = {
        {"Istanbul, ISTANBUL and istanbul", "İSTANBUL", 3},
        {"Kettle kettle", "\u212Aettle", 2},
        {"the end: ZqX", "zqx", 1},
        {"aAbAB", "ab", 2},
        {"ab", "abc", 0},
        {"plain words", "ΟΔΟΣ", 0},
        {"1a 1A", "1a", 2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "manuscript/chapter-1.md", chapter(c.body));
        EXPECT_EQ(find(dir, c.query).size(), c.hits) << c.body << " / " << c.query;
    }
}

// The first pass looks at the bytes 16 at a time and tries only where a match
// may begin: whatever can read as other than its bytes (capitals beyond
// ASCII, entities, markup inside a word) must still be found, at every place
// a block or the body's end can cut it, and the answer stops at the limit.
TEST(DocumentSearch, TheFirstPassMissesNoMatch) {
    struct Case {
        std::string body;
        std::string query;
        std::vector<std::string> matched;  // the source text of each hit
        std::optional<std::uint64_t> limit = std::nullopt;
    };
    std::vector<Case> cases = {
        // Characters beyond ASCII whose lower case is ASCII, first or inside.
        {"\u0130stanbul and \u0130STANBUL", "istanbul", {"\u0130stanbul", "\u0130STANBUL"}},
        {"a \u212Aettle, a ta\u212Ae", "kettle", {"\u212Aettle"}},
        {"a \u212Aettle, a ta\u212Ae", "take", {"ta\u212Ae"}},
        {"a caf\u00E9, a CAF\u00C9", "Caf\u00C9", {"caf\u00E9", "CAF\u00C9"}},
        {"\u039F\u0394\u039F\u03A3 and \u03BF\u03B4\u03BF\u03C2", "\u03BF\u03B4\u03BF\u03C3", {"\u039F\u0394\u039F\u03A3"}},
        {"na\u00EFve plan", "plan", {"plan"}},
        // Entities and markup inside the word, and special bytes just before it.
        {"&#67;himerical, chim&#101;rical", "chimerical", {"&#67;himerical", "chim&#101;rical"}},
        {"chi*mer*ical and chime[rical](r.md)", "chimerical", {"chi*mer*ical", "chime[rical"}},
        {"c!chimerical ch_chimerical chimerica!", "chimerical", {"chimerical", "chimerical"}},
        {"ch&amp;chimerical", "chimerical", {"chimerical"}},
        {"snake_case and snake case", "snake_case", {"snake_case"}},
        {"say it! say it!", "it!", {"it!", "it!"}},
        // Overlapping places: each match starts after the one before ends.
        {"aaaaa", "aa", {"aa", "aa"}},
        {"abababa", "aba", {"aba", "aba"}},
        // A phrase: the lead word first, then any white space.
        {"the old\n\nhouse, the old house", "old house", {"old\n\nhouse", "old house"}},
        // The hit limit.
        {"tide tide tide", "tide", {"tide", "tide"}, 2},
    };
    // A hit at every place a 16-byte block or the body's end can cut it.
    for (std::size_t pad = 0; pad < 34; ++pad) {
        cases.push_back({std::string(pad, 'c') + "Chimerical", "chimerical", {"Chimerical"}});
        cases.push_back({std::string(pad, 'x') + "CHIMERICAL" + std::string(pad % 7, 'l'), "chimerical", {"CHIMERICAL"}});
        cases.push_back({std::string(pad, 'x') + "!chimerica", "chimerical", {}});
        cases.push_back({std::string(pad, 'h') + "\u0130l", "il", {"\u0130l"}});
    }
    for (const auto& c : cases) {
        TempDir dir;
        const std::string file = chapter(c.body, "chimerical: in the front matter\n");
        write_file(dir / "manuscript/chapter-1.md", file);
        std::vector<std::string> matched;
        for (const auto& hit : find(dir, c.query, c.limit))
            matched.push_back(utf16_slice(file, hit.matchStart, hit.matchEnd));
        EXPECT_EQ(matched, c.matched) << c.body << " / " << c.query;
    }
}

// Chapters from Windows editors and with a byte-order mark: their front
// matter counts (the chapter is included, its title read) and the offsets are
// those of the whole file, the mark one UTF-16 unit.
TEST(DocumentSearch, WindowsLineBreaksAndAByteOrderMark) {
    TempDir dir;
    const std::string crlf = "---\r\ntitle: \"One\"\r\ninclude_in_manuscript: true\r\n---\r\n\r\nThe lamp.\r\nA lamp again.\r\n";
    const std::string marked = "\xEF\xBB\xBF---\ntitle: Two\norder: 2000\ninclude_in_manuscript: true\n---\n\nLamp.\n";
    write_file(dir / "manuscript/chapter-1.md", crlf);
    write_file(dir / "manuscript/chapter-2.md", marked);
    const auto hits = find(dir, "lamp");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].title, "1: One");
    EXPECT_EQ(hits[0].matchStart, crlf.find("lamp"));
    EXPECT_EQ(hits[1].matchStart, crlf.find("lamp again"));
    EXPECT_EQ(hits[1].snippet, "The lamp. A lamp again. ...");
    EXPECT_EQ(hits[2].title, "2: Two");
    EXPECT_EQ(hits[2].matchStart, marked.find("Lamp") - 2);  // three bytes, one unit
}

TEST(DocumentSearch, UnreadableChaptersAndFoldersArePassedOver) {
    TempDir dir;
    write_file(dir / "manuscript/chapter-1.md", chapter("the tide"));
    write_file(dir / "manuscript/chapter-2.md", chapter("the tide"));
    write_file(dir / "manuscript/act-2/chapter-3.md", chapter("the tide"));
    folionest::testing::give_to_nobody(dir.path());
    std::filesystem::permissions(dir / "manuscript/chapter-2.md", std::filesystem::perms::none);
    std::filesystem::permissions(dir / "manuscript/act-2", std::filesystem::perms::none);
    auto answer = folionest::testing::run_as_nobody([&] {
        auto response = search_project_documents({dir.path().string(), "tide", std::nullopt});
        if (!response) return "failed: " + response.error();
        std::string paths;
        for (const auto& hit : response->results) paths += hit.relativePath + "\n";
        return paths;
    });
    std::filesystem::permissions(dir / "manuscript/act-2", std::filesystem::perms::owner_all);
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(*answer, "manuscript/chapter-1.md\n");
}

// Several readers share the book: the answer is still in reading order,
// each chapter's hits in turn, and takes each chapter's first match before
// any chapter's second, up to the limit.
TEST(DocumentSearch, HitsPastTheFirstChaptersKeepBookOrderAndTheLimit) {
    TempDir dir;
    std::vector<int> waves_of;  // the matches of each chapter, in reading order
    std::vector<std::string> names;
    for (int i = 1; i <= 50; ++i) {
        const int waves = i == 50 ? 40 : i % 3;
        std::string body = "Calm.\n";
        for (int w = 0; w < waves; ++w) body += "A wave broke.\n";
        // Named in the reverse of their reading order.
        const std::string path = "manuscript/chapter-" + std::to_string(51 - i) + ".md";
        write_file(dir / path, chapter(body, "unit_type: chapter\norder: " + std::to_string(i * 1000) + "\n"));
        waves_of.push_back(waves);
        names.push_back(path + " " + std::to_string(i) + ": T");
    }
    for (const std::size_t limit : {5u, 37u, 100u}) {
        // The same choice worked out by rounds.
        std::vector<int> taken(waves_of.size(), 0);
        for (std::size_t left = limit, round = 1; left > 0 && round <= 40; ++round)
            for (std::size_t c = 0; c < waves_of.size() && left > 0; ++c)
                if (waves_of[c] >= static_cast<int>(round)) ++taken[c], --left;
        std::vector<std::string> expected;
        std::uint64_t unlisted = 0, unlisted_chapters = 0;
        for (std::size_t c = 0; c < waves_of.size(); ++c) {
            for (int t = 0; t < taken[c]; ++t) expected.push_back(names[c]);
            unlisted += static_cast<std::uint64_t>(waves_of[c] - taken[c]);
            if (waves_of[c] > 0 && taken[c] == 0) ++unlisted_chapters;
        }
        auto response = search_project_documents({dir.path().string(), "wave", limit});
        ASSERT_TRUE(response) << response.error();
        std::vector<std::string> got;
        std::uint64_t last_start = 0;
        std::string last_path;
        for (const auto& hit : response->results) {
            got.push_back(hit.relativePath + " " + hit.title);
            if (hit.relativePath == last_path) {
                EXPECT_GT(hit.matchStart, last_start);
            }
            last_path = hit.relativePath;
            last_start = hit.matchStart;
        }
        EXPECT_EQ(got, expected) << limit;
        EXPECT_EQ(response->unlistedMatches, unlisted) << limit;
        EXPECT_EQ(response->unlistedChapters, unlisted_chapters) << limit;
    }
}

// A hit is titled as the tree lists its chapter: numbered in reading order,
// the file name never shown, a title heading as the reader sees it.
TEST(DocumentSearch, ResultsCarryTheTitlesOfTheTree) {
    TempDir dir;
    write_file(dir / "book.md", "---\ntitle: Book\n---\n");
    write_file(dir / "manuscript/chapter-1.md",
               "---\nunit_type: chapter\norder: 2000\ninclude_in_manuscript: true\n---\n\nThe weir at dusk.\n");
    write_file(dir / "manuscript/chapter-c1a2b3c4.md",
               "---\nunit_type: chapter\norder: 1000\ninclude_in_manuscript: true\n---\n\n"
               "# The *Long* Night &amp; the [Road](http://x.y)\n\nA weir.\n");
    write_file(dir / "manuscript/chapter-3.md", chapter("The weir again.", "order: 3000\nunit_type: chapter\n"));
    write_file(dir / "manuscript/chapter-4.md", "---\nunit_type: chapter\norder: 2500\n---\n\nNot in the book.\n");
    const auto hits = find(dir, "weir");
    ASSERT_EQ(hits.size(), 3u);
    auto rows = folionest::manuscript::list_tree_entries(dir.path().string(), "Manuscript");
    ASSERT_TRUE(rows) << rows.error();
    std::map<std::string, std::string> tree;
    for (const auto& row : *rows) tree[row.relativePath] = row.title;
    std::vector<std::string> titles;
    for (const auto& hit : hits) {
        titles.push_back(hit.title);
        EXPECT_EQ(hit.title, tree[hit.relativePath]) << hit.relativePath;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"1: The Long Night & the Road", "Chapter 2", "3: T"}));
}

namespace {

// A book of `chapters` chapters of 30 "the" each, read in the reverse of
// their names' order, and a last one that alone says "chimerical"; written a
// while ago, its index built.
void write_searched_book(const TempDir& dir, int chapters) {
    std::string body;
    for (int i = 0; i < 30; ++i) body += "And the day went on. ";
    const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1);
    for (int i = 1; i <= chapters; ++i) {
        const auto path = dir.path() / ("manuscript/chapter-" + std::to_string(i) + ".md");
        write_file(path, chapter(body + (i == 1 ? "A chimerical plan.\n" : "\n"),
                                 "unit_type: chapter\norder: " + std::to_string((chapters + 1 - i) * 1000) + "\n"));
        std::filesystem::last_write_time(path, then);
    }
    write_file(dir.path() / "book.md", "---\ntitle: B\n---\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(folionest::health::rebuild_project_index(dir.path().string()));
}

}  // namespace

// Every chapter is read once to count its matches, and only the chapters the
// answer lists are read again: a common word lists one match of each of the
// first hundred chapters, a rare one its only match in the last.
TEST(DocumentSearch, LongBookSearchOpensEachChapterOnceAndTheListedOnesAgain) {
    for (const int chapters : {20, 300}) {
        TempDir dir;
        write_searched_book(dir, chapters);
        folionest::testing::OpenedFiles opened(dir.path());
        auto common = search_project_documents({dir.path().string(), "the", std::nullopt});
        ASSERT_TRUE(common) << common.error();
        ASSERT_EQ(common->results.size(), 100u);
        EXPECT_EQ(common->results.front().relativePath, "manuscript/chapter-" + std::to_string(chapters) + ".md");
        EXPECT_EQ(common->results.front().title, "1: T");
        const std::size_t listed = std::min(chapters, 100);
        EXPECT_EQ(common->results.back().title, std::to_string(listed) + ": T");
        EXPECT_EQ(common->unlistedMatches, static_cast<std::uint64_t>(chapters) * 30 - 100);
        EXPECT_EQ(common->unlistedChapters, static_cast<std::uint64_t>(chapters - static_cast<int>(listed)));
        std::map<std::string, int> opens;
        for (const auto& file : opened.take())
            if (file.find("manuscript/") != std::string::npos && file.ends_with(".md")) ++opens[file];
        std::size_t twice = 0;
        for (const auto& [file, n] : opens) {
            EXPECT_LE(n, 2) << file;
            if (n == 2) ++twice;
        }
        EXPECT_EQ(opens.size(), static_cast<std::size_t>(chapters));
        EXPECT_EQ(twice, listed);
        const auto rare = find(dir, "chimerical");
        ASSERT_EQ(rare.size(), 1u);
        EXPECT_EQ(rare[0].title, std::to_string(chapters) + ": T");
    }
}

// A footnote's text is the reader's text: every word the word count holds
// of a chapter with footnotes, search finds; only a link definition is left
// out.
TEST(DocumentSearch, FootnoteTextIsFoundAsTheWordCountHoldsIt) {
    const std::string body =
        "The text goes on.[^1] And on, as Lessig says.[^lessig]\n\n"
        "[^1]: Bruce Ackerman and James Fishkin, *Deliberation Day* (Yale, 2004).\n"
        "[^lessig]: Oxford University Press; the Group's report.\n"
        "    A second paragraph of the note, Tocqueville.\n\n"
        "> [^quoted]: Not a footnote of the text above, yet read.\n\n"
        "[harbour]: https://harbour.example \"Harbour title\"\n";
    TempDir dir;
    write_file(dir / "manuscript/chapter-1.md", chapter(body));
    std::vector<std::string> words;
    folionest::core::for_each_markdown_text(body, [&](folionest::core::MarkdownTextKind, std::string_view piece) {
        std::string word;
        for (const char c : std::string(piece) + " ") {
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
    });
    ASSERT_GT(folionest::core::count_markdown_words(body), 20u);
    for (const std::string word : {"Fishkin", "Deliberation", "Oxford", "Group's", "Tocqueville"})
        EXPECT_NE(std::find(words.begin(), words.end(), word), words.end()) << word;
    for (const auto& word : words) EXPECT_FALSE(find(dir, word).empty()) << word;
    EXPECT_EQ(find(dir, "Deliberation Day").size(), 1u);
    EXPECT_EQ(find(dir, "Fishkin").front().snippet.find("[^1]"), std::string::npos);
    // The link definition's address and title stay out.
    EXPECT_TRUE(find(dir, "harbour").empty());
}

// A name on nearly every page of a novel: every chapter that holds it is
// reachable from the answer, the last one too, and the answer says how many
// matches it did not list.
TEST(DocumentSearch, EveryChapterOfANovelHoldingTheNameIsListed) {
    const std::string text = folionest::testing::read_file(
        std::filesystem::path(FOLIONEST_SOURCE_DIR) / "tests" / "data" / "pride-and-prejudice.md");
    TempDir dir;
    std::vector<std::string> pieces;
    for (std::size_t start = text.find("\n## Chapter "); start != std::string::npos;) {
        const std::size_t next = text.find("\n## Chapter ", start + 1);
        pieces.push_back(text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start));
        start = next;
    }
    ASSERT_EQ(pieces.size(), 61u);
    std::set<std::string> holding;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string path = "manuscript/chapter-" + std::to_string(i + 1) + ".md";
        write_file(dir / path, chapter(pieces[i]));
        std::string lower = pieces[i];
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::size_t at = lower.find("darcy"); at != std::string::npos; at = lower.find("darcy", at + 1)) {
            holding.insert(path);
            ++total;
        }
    }
    ASSERT_GT(total, 300u);
    auto response = search_project_documents({dir.path().string(), "Darcy", 100});
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->results.size(), 100u);
    std::set<std::string> listed;
    for (const auto& hit : response->results) listed.insert(hit.relativePath);
    EXPECT_EQ(listed, holding);
    EXPECT_TRUE(listed.contains("manuscript/chapter-61.md"));
    EXPECT_EQ(response->unlistedMatches, total - 100);
    EXPECT_EQ(response->unlistedChapters, 0u);
}
