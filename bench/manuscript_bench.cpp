/*
 * Times single manuscript commands on whole books: listing, reading, saving, normalizing the
 * sequence and moving a chapter. The first four take their book from war_and_peace_book and repeat
 * one command on it. Saving among many files and reordering make books of their own, because they
 * need a certain number of files or change the order of the chapters. Setup stays ahead of the
 * loops or between PauseTiming and ResumeTiming, and a command that fails marks its run as an
 * error.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "corpus_book.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/tree.hpp"
#include "manuscript/units.hpp"

using folionest::bench::war_and_peace_book;
namespace manuscript = folionest::manuscript;

static void BM_ListTreeEntriesManuscript(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const std::string root = book.root().string();
    std::size_t rows = 0;
    for (auto _ : state) {
        auto listed = manuscript::list_tree_entries(root, "Manuscript");
        if (!listed) state.SkipWithError(listed.error().c_str());
        else rows = listed->size();
    }
    // The row count of the last listing is reported beside the time, so a listing that suddenly
    // finds fewer rows is not taken for a faster one.
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListTreeEntriesManuscript)->Unit(benchmark::kMillisecond);

static void BM_ReadMarkdownDocumentChapter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const std::string root = book.root().string();
    // Chapter 180 is read here and 181 is saved below, so the save does not rewrite the file this
    // benchmark reads.
    const std::string& chapter = book.chapters()[180].relative_path;
    for (auto _ : state) {
        auto doc = manuscript::read_markdown_document(root, chapter);
        if (!doc) state.SkipWithError(doc.error().c_str());
        benchmark::DoNotOptimize(doc);
    }
}
BENCHMARK(BM_ReadMarkdownDocumentChapter)->Unit(benchmark::kMillisecond);

static void BM_SaveMarkdownDocumentChapter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const auto& chapter = book.chapters()[181];
    // Every pass sends the same text, so the chapter does not grow while it is measured.
    const manuscript::SaveMarkdownDocumentRequest request{book.root().string(), chapter.relative_path, chapter.text};
    for (auto _ : state) {
        auto saved = manuscript::save_markdown_document(request);
        if (!saved) state.SkipWithError(saved.error().c_str());
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveMarkdownDocumentChapter)->Unit(benchmark::kMillisecond);

static void BM_NormalizeManuscriptSequence(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    // The book is not reset between passes, so from the second one on the command meets the
    // numbering that the pass before left.
    const manuscript::NormalizeManuscriptSequenceRequest request{book.root().string()};
    for (auto _ : state) {
        auto result = manuscript::normalize_manuscript_sequence(request);
        if (!result) state.SkipWithError(result.error().c_str());
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_NormalizeManuscriptSequence)->Unit(benchmark::kMillisecond);

namespace {

// A book of `files` chapters of some 4 KB each: what numbering a chapter
// costs when it has to look at every other chapter.
class ManyChapterBook {
public:
    // The random suffix keeps runs at the same time out of each other's folders. The object owns
    // the folder from here until its destructor.
    explicit ManyChapterBook(int files) {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("folionest-bench-many-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "manuscript");
        // The unnamed stream closes at the end of the statement, so the file is complete before
        // the next step.
        std::ofstream(root_ / "book.md") << "---\ntitle: Many\n---\n";
        const std::string body(4000, 'w');
        for (int i = 1; i <= files; ++i) {
            // Chapter 3 gets the title "Part 3" and order 3000. text_ is replaced on each pass, so
            // after the loop it holds the last chapter's text.
            text_ = "---\nunit_type: chapter\ntitle: \"Part " + std::to_string(i) + "\"\norder: " +
                    std::to_string(i * 1000) + "\ninclude_in_manuscript: true\n---\n\n" + body + "\n";
            std::ofstream(root_ / "manuscript" / ("chapter-" + std::to_string(i) + ".md")) << text_;
        }
    }
    ~ManyChapterBook() {
        // With an error code remove_all reports a failure without throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would name the same folder, and the first of the two to be destroyed would delete it
    // under the other.
    ManyChapterBook(const ManyChapterBook&) = delete;
    ManyChapterBook& operator=(const ManyChapterBook&) = delete;
    std::string root() const { return root_.string(); }
    const std::string& last_text() const { return text_; }

private:
    std::filesystem::path root_;
    std::string text_;
};

}  // namespace

static void BM_SaveChapterAmongManyFiles(benchmark::State& state) {
    const ManyChapterBook book(static_cast<int>(state.range(0)));
    // For 2000 files this is manuscript/chapter-2000.md with the text the constructor wrote there
    // last, so path and text belong together.
    const manuscript::SaveMarkdownDocumentRequest request{
        book.root(), "manuscript/chapter-" + std::to_string(state.range(0)) + ".md", book.last_text()};
    for (auto _ : state) {
        auto saved = manuscript::save_markdown_document(request);
        if (!saved) state.SkipWithError(saved.error().c_str());
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveChapterAmongManyFiles)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

namespace {

// The chapters of `book` in reading order.
std::vector<std::string> reading_order(const std::string& root) {
    std::vector<std::string> paths;
    // The listing's own order is kept, and rows that are not documents are passed over.
    if (auto rows = manuscript::list_tree_entries(root, "Manuscript"))
        for (const auto& row : *rows)
            if (row.isDocument) paths.push_back(row.relativePath);
    return paths;
}

// Gives every chapter the number of its place: 1, 2, 3 ... (a book numbered
// by another tool, where no number is free between two chapters).
void number_densely(const folionest::bench::CorpusBook& book, const std::vector<std::string>& order) {
    for (std::size_t i = 0; i < order.size(); ++i) {
        std::ifstream in(book.root() / order[i], std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The leading newline ties the match to the start of a line, so a longer key that ends in
        // "order: " is not taken.
        const auto at = text.find("\norder: ");
        const auto end = text.find('\n', at + 1);
        // The searched text is 8 characters long, so the value starts at at + 8. For "order: 3000"
        // with at = 50 the next newline is at 62, and 62 - 50 - 8 = 4 characters are replaced.
        text.replace(at + 8, end - at - 8, std::to_string(i + 1));
        // Opening for output empties the file, which is fine here because its whole text is
        // already in memory.
        std::ofstream(book.root() / order[i], std::ios::binary) << text;
    }
}

}  // namespace

// Dragging the last of War and Peace's 365 chapters to the front, the whole
// command; `dense` 1 numbers the chapters 1 to 365 first, so every other
// chapter takes a new number, 0 keeps the 1000 steps a new book has.
static void BM_ReorderLastChapterToFront(benchmark::State& state) {
    const folionest::bench::CorpusBook book;
    const std::string root = book.root().string();
    const bool dense = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Read again on each pass, because the move before it has put another chapter last and
        // another one first.
        const auto order = reading_order(root);
        // The numbers are made dense again each time, since the previous move changed them. This
        // takes place with the timer paused.
        if (dense) number_densely(book, order);
        state.ResumeTiming();
        auto moved = manuscript::reorder_manuscript_unit(
            {root, order.back(), order.front(), manuscript::ManuscriptDropPosition::before});
        if (!moved) state.SkipWithError(moved.error().c_str());
    }
    state.counters["chapters"] = static_cast<double>(book.chapters().size());
}
// ArgName puts the word dense beside the value, so the two cases can be told apart in the report.
BENCHMARK(BM_ReorderLastChapterToFront)->ArgName("dense")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
