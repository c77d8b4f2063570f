// A long book against the stock tools, at War and Peace's length (1) and at
// sixteen times its chapters (16): each pair runs in the same process, one
// after the other, and the main prints their ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/json.hpp"
#include "corpus_book.hpp"
#include "goals.hpp"
#include "health/index_store.hpp"
#include "heap_peak.hpp"
#include "manuscript/documents.hpp"
#include "manuscript/kept_numbering.hpp"
#include "manuscript/tree.hpp"
#include "project/manifest.hpp"
#include "search/document_search.hpp"
#include "versions/archive_export.hpp"
#include "versions/archive_import.hpp"
#include "versions/snapshots.hpp"

// run passes this to posix_spawnp, so a child gets the same environment as the benchmark itself.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using folionest::bench::CorpusBook;
namespace manuscript = folionest::manuscript;
namespace versions = folionest::versions;

// Finds args[0] through PATH, waits for it to end and returns its exit code. A result of -1 means
// that the spawn failed or that the child was ended by a signal. args must hold at least the
// program's name, since argv[0] is read as such. The child's stderr is left as it is.
int run(const std::vector<std::string>& args, const std::string& out_file = {}) {
    std::vector<char*> argv;
    // The pointers borrow the strings of args, which outlive the spawn. posix_spawnp asks for
    // char* without changing the text, hence the cast.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The argument array has to end in a null pointer, or the child would read past it.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is opened in the child alone, so this program's own stdout, where the benchmark
    // report may go, is not touched.
    posix_spawn_file_actions_addopen(&actions, 1, out_file.empty() ? "/dev/null" : out_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The file actions are released before the result is looked at, so the early return for a
    // failed spawn does not leak them.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A book as a writer's long book is: written a while ago, with a manifest,
// and opened once (which builds its index).
std::unique_ptr<CorpusBook> settled(std::unique_ptr<CorpusBook> book, bool indexed) {
    // The manifest is written before the loop below, so it is aged along with the chapters.
    folionest::bench::write_corpus_manifest(book->root());
    // One moment is taken for the whole book, so its files all carry the same modification time,
    // an hour back.
    const auto then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : fs::recursive_directory_iterator(book->root()))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), then);
    // Setting a file's modification time also moves its status-change time to now. The pause puts
    // 100 ms between those changes and the index build or the first command.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The index comes after the ageing, so it is built from the times the files will keep.
    if (indexed) (void)folionest::health::rebuild_project_index(book->root().string());
    return book;
}
// Makes a new book on each call and hands it to the caller. Benchmarks that change their book use
// this one; the others go through shared_book.
std::unique_ptr<CorpusBook> settled_book(int copies, bool indexed = true) {
    return settled(std::make_unique<CorpusBook>("war-and-peace.md", copies), indexed);
}

// One shared book of each length for the commands that leave it as it was.
const CorpusBook& shared_book(int copies, bool indexed = true) {
    // The key holds the indexed flag too: (16, true) and (16, false) are two separate books on
    // disk, so building the index of one never gives the other an index.
    static std::map<std::pair<int, bool>, std::unique_ptr<CorpusBook>> books;
    // The first request for a key inserts a null pointer, which the next line fills. A std::map
    // keeps its elements in place, so references returned earlier stay valid as more books are
    // added.
    auto& book = books[{copies, indexed}];
    if (!book) book = settled_book(copies, indexed);
    return *book;
}

// The number given with Arg: copies of the book in the LongBook benchmarks, the count of scenes in
// the Scenes ones.
int scale(const benchmark::State& state) { return static_cast<int>(state.range(0)); }

// Full paths, in the order of book.chapters(), for tools that take their files as arguments.
std::vector<std::string> chapter_files(const CorpusBook& book) {
    std::vector<std::string> files;
    for (const auto& c : book.chapters()) files.push_back((book.root() / c.relative_path).string());
    return files;
}

// ---- Saving and reading one chapter (War and Peace's chapter 100).

// The app keeps a book's facts from its first command on: the steady state
// is a warm save. "NoIndex" is the first command after the app starts, on a
// book without its index: every chapter's front matter is read to number one,
// as every save did before the index and the kept facts.
void start_cold(benchmark::State& state, bool cold) {
    // Warm runs leave before the timer is touched, so they do not carry the cost of pausing and
    // resuming it.
    if (!cold) return;
    state.PauseTiming();
    // Must run before each timed command, since the command before it may have filled the kept
    // facts again. With the timer paused, the forgetting itself is not counted, but the reading it
    // causes is.
    manuscript::forget_kept_books();
    state.ResumeTiming();
}

// A synced write's time drifts with the disk from one second to the next: the
// save and the writes it is held against run as repetitions interleaved with
// each other's, and their goal takes the medians.
constexpr int kSyncedRepetitions = 5;
// The export and tar run a few seconds each at 16x, and within a few per cent
// of each other: a few interleaved repetitions each, by their medians.
constexpr int kArchiveRepetitions = 3;

// The indexed flag picks both the book and the state it is measured in: with an index the save
// runs warm, without one start_cold drops the kept facts before each save. The save ahead of the
// loop is untimed, so the warm case does not count a first command.
void save_chapter(benchmark::State& state, bool indexed) {
    const auto& book = shared_book(scale(state), indexed);
    // Index 99 is the hundredth chapter; the write benchmarks below take the same one, so the
    // bytes compared are equal.
    const auto& chapter = book.chapters()[99];
    // The request is built once and carries the chapter's own text, so repeated saves send the
    // same content and the shared book can serve the other benchmarks.
    const manuscript::SaveMarkdownDocumentRequest request{book.root().string(), chapter.relative_path, chapter.text};
    (void)manuscript::save_markdown_document(request);
    for (auto _ : state) {
        start_cold(state, !indexed);
        auto saved = manuscript::save_markdown_document(request);
        if (!saved) state.SkipWithError(saved.error().c_str());
    }
}
void BM_LongBookSaveChapter(benchmark::State& state) { save_chapter(state, true); }
void BM_LongBookSaveChapterNoIndex(benchmark::State& state) { save_chapter(state, false); }
// Arg(1) and Arg(16) run the same save in books whose chapter counts differ sixteenfold, so a cost
// that grows with the book shows between the two.
BENCHMARK(BM_LongBookSaveChapter)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(kSyncedRepetitions);
BENCHMARK(BM_LongBookSaveChapterNoIndex)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// What `cat > f && sync` does for the same bytes.
void BM_LongBookWriteChapterAndSync(benchmark::State& state) {
    const auto& book = shared_book(scale(state));
    const auto& chapter = book.chapters()[99];
    // The copy goes to a folder apart from the chapters, so this benchmark leaves the manuscript's
    // files alone.
    const fs::path target = book.root() / "exports" / "copy.md";
    fs::create_directories(target.parent_path());
    for (auto _ : state) {
        // O_TRUNC empties and refills one file on each pass, with no second file and no rename,
        // which makes this the simplest synced write to compare with.
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The checks stop at the first failure, so nothing is written to a descriptor that did not
        // open. The fsync is inside the timed loop because the wait for the disk is part of what
        // is compared.
        if (fd < 0 || ::write(fd, chapter.text.data(), chapter.text.size()) < 0 || ::fsync(fd) != 0)
            state.SkipWithError("write failed");
        ::close(fd);
    }
}
BENCHMARK(BM_LongBookWriteChapterAndSync)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(kSyncedRepetitions);

// The write a save performs: the same bytes to a hidden file beside the
// chapter, synced, renamed over a file in the chapter's folder (hidden, so
// no walk counts it), the folder synced.
void BM_LongBookReplaceChapter(benchmark::State& state) {
    const auto& book = shared_book(scale(state));
    const auto& chapter = book.chapters()[99];
    // Staying in the chapter's own folder means the rename and the folder sync act on the same
    // directory as a real save, with as many entries in it.
    const fs::path target = (book.root() / chapter.relative_path).parent_path() / ".replace-anchor";
    for (auto _ : state)
        if (auto written = folionest::core::replace_file_atomically(target, chapter.text); !written)
            state.SkipWithError(written.error().c_str());
}
BENCHMARK(BM_LongBookReplaceChapter)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(kSyncedRepetitions);
// Both sides write the same bytes into the same folder, so the ratio shows what a save costs on
// top of its disk write.
FOLIONEST_GOAL("save one chapter / the write it performs (atomic replace)", BM_LongBookSaveChapter,
               BM_LongBookReplaceChapter, 1.5);
FOLIONEST_GOAL("  the same / write in place and sync", BM_LongBookSaveChapter, BM_LongBookWriteChapterAndSync, 0);
FOLIONEST_GOAL("  the first after the app starts, without its index", BM_LongBookSaveChapterNoIndex,
               BM_LongBookWriteChapterAndSync, 0);

// Built like save_chapter: one untimed read first, then warm reads with an index, or reads with
// the kept facts dropped each time without one.
void read_chapter(benchmark::State& state, bool indexed) {
    const auto& book = shared_book(scale(state), indexed);
    const std::string& chapter = book.chapters()[99].relative_path;
    (void)manuscript::read_markdown_document(book.root().string(), chapter);
    for (auto _ : state) {
        start_cold(state, !indexed);
        auto doc = manuscript::read_markdown_document(book.root().string(), chapter);
        if (!doc) state.SkipWithError(doc.error().c_str());
        // The document is not used otherwise; this keeps the compiler from dropping work whose
        // result nobody reads.
        benchmark::DoNotOptimize(doc);
    }
}
void BM_LongBookReadChapter(benchmark::State& state) { read_chapter(state, true); }
void BM_LongBookReadChapterNoIndex(benchmark::State& state) { read_chapter(state, false); }
BENCHMARK(BM_LongBookReadChapter)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookReadChapterNoIndex)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// Reads the file inside this process, so unlike the other tools in this file its time holds no
// process start.
void BM_LongBookCatChapter(benchmark::State& state) {
    const auto& book = shared_book(scale(state));
    const fs::path chapter = book.root() / book.chapters()[99].relative_path;
    for (auto _ : state) {
        // The file is opened anew on each pass, as the command would do, so opening and closing
        // count along with the reading.
        std::ifstream in(chapter, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_LongBookCatChapter)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
FOLIONEST_GOAL("read one chapter / cat it", BM_LongBookReadChapter, BM_LongBookCatChapter, 0);
FOLIONEST_GOAL("  the first after the app starts, without its index", BM_LongBookReadChapterNoIndex,
               BM_LongBookCatChapter, 0);

// ---- The tree listing against `cat | wc -w` of the chapter files.

void tree_listing(benchmark::State& state, bool indexed) {
    // The measured call is made once before the loop, so an indexed run starts with its facts
    // already kept.
    const auto& book = shared_book(scale(state), indexed);
    std::size_t peak = 0;
    (void)manuscript::list_tree_entries(book.root().string(), "Manuscript");
    for (auto _ : state) {
        start_cold(state, !indexed);
        // Reset right before the call, so the mark read below belongs to this listing and not to
        // the setup or an earlier pass.
        folionest::bench::reset_heap_peak();
        auto rows = manuscript::list_tree_entries(book.root().string(), "Manuscript");
        if (!rows) state.SkipWithError(rows.error().c_str());
        // The highest mark of the passes is kept, not the last, so one costly listing is not
        // hidden by cheaper ones after it.
        peak = std::max(peak, folionest::bench::heap_peak_bytes());
    }
    // Megabytes here are decimal: 32,000,000 bytes are shown as 32.
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
void BM_LongBookTreeListing(benchmark::State& state) { tree_listing(state, true); }
void BM_LongBookTreeListingNoIndex(benchmark::State& state) { tree_listing(state, false); }
BENCHMARK(BM_LongBookTreeListing)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookTreeListingNoIndex)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LongBookCatWordCount(benchmark::State& state) {
    const auto& book = shared_book(scale(state));
    // The pattern and the pipe need a shell, so the timed work includes starting sh, cat and wc.
    // The pattern skips hidden files, so the .replace-anchor left by the replace benchmark is not
    // counted.
    const std::string command = "cat " + (book.root() / "manuscript").string() + "/*.md | wc -w";
    for (auto _ : state)
        if (run({"sh", "-c", command}) != 0) state.SkipWithError("cat | wc failed");
}
BENCHMARK(BM_LongBookCatWordCount)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
FOLIONEST_GOAL("tree listing / cat | wc -w", BM_LongBookTreeListing, BM_LongBookCatWordCount, 1.0);
FOLIONEST_GOAL("  the first after the app starts, without its index", BM_LongBookTreeListingNoIndex,
               BM_LongBookCatWordCount, 0);

// ---- Search: a rare phrase and a common word, against `grep -ci`.

void search_book(benchmark::State& state, const CorpusBook& book, const std::string& query) {
    // Both values outlive the loop: peak holds the highest mark over the passes, hits the figure
    // of the last search that succeeded.
    std::size_t peak = 0, hits = 0;
    for (auto _ : state) {
        folionest::bench::reset_heap_peak();
        // The search takes the project's folder and the query alone, not a list of files as grep
        // does, so finding the chapters is part of its time.
        auto found = folionest::search::search_project_documents({book.root().string(), query, std::nullopt});
        if (!found) state.SkipWithError(found.error().c_str());
        else hits = found->results.size() + found->unlistedMatches;
        peak = std::max(peak, folionest::bench::heap_peak_bytes());
    }
    // Matches listed and matches merely counted are added up: 200 results with 50 unlisted would
    // show as 250.
    state.counters["hits"] = static_cast<double>(hits);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
}
void search(benchmark::State& state, const std::string& query) { search_book(state, shared_book(scale(state)), query); }

// The argument list is built once, outside the timing. -i ignores case, -c prints a count of
// matching lines for each file, and -- ends the options, so a query that starts with a dash is
// still taken as the pattern.
void grep_book(benchmark::State& state, const CorpusBook& book, const std::string& query) {
    std::vector<std::string> args = {"grep", "-ci", "--", query};
    for (auto& file : chapter_files(book)) args.push_back(std::move(file));
    // The exit code is left unread because grep returns 1 when nothing matches, which is an answer
    // and not a failure.
    for (auto _ : state) run(args);
}
void grep(benchmark::State& state, const std::string& query) { grep_book(state, shared_book(scale(state)), query); }

void BM_LongBookSearchRare(benchmark::State& state) { search(state, "chimerical"); }
void BM_LongBookGrepRare(benchmark::State& state) { grep(state, "chimerical"); }
void BM_LongBookSearchCommon(benchmark::State& state) { search(state, "the"); }
void BM_LongBookGrepCommon(benchmark::State& state) { grep(state, "the"); }
BENCHMARK(BM_LongBookSearchRare)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookGrepRare)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookSearchCommon)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookGrepCommon)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
FOLIONEST_GOAL("search a rare phrase / grep -ci", BM_LongBookSearchRare, BM_LongBookGrepRare, 1.0);
FOLIONEST_GOAL("search a common word / grep -ci", BM_LongBookSearchCommon, BM_LongBookGrepCommon, 1.0);

// ---- The same over a book kept as short scenes of about 150 words: the
// cost of each file (its opening, its facts, its place in the book) shows.

const CorpusBook& scenes_book(int count) {
    // Kept apart from the books of shared_book, because the key here is a number of scenes and not
    // of copies.
    static std::map<int, std::unique_ptr<CorpusBook>> books;
    auto& book = books[count];
    // The Scenes argument selects another constructor of CorpusBook. These books are always
    // indexed, so there is no cold variant of the scene searches.
    if (!book) book = settled(std::make_unique<CorpusBook>(CorpusBook::Scenes{count}), true);
    return *book;
}
void BM_ScenesSearchRare(benchmark::State& state) { search_book(state, scenes_book(scale(state)), "chimerical"); }
void BM_ScenesGrepRare(benchmark::State& state) { grep_book(state, scenes_book(scale(state)), "chimerical"); }
void BM_ScenesSearchCommon(benchmark::State& state) { search_book(state, scenes_book(scale(state)), "the"); }
void BM_ScenesGrepCommon(benchmark::State& state) { grep_book(state, scenes_book(scale(state)), "the"); }
// Each size is four times the one before, so a time that grows much more than fourfold from step
// to step points to a cost beyond the per-file one.
BENCHMARK(BM_ScenesSearchRare)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenesGrepRare)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenesSearchCommon)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScenesGrepCommon)->Arg(1250)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
// The trailing numbers repeat the Arg sizes of these benchmarks, which do not run at 1 and 16 as
// the others do.
FOLIONEST_GOAL("search scenes, a rare phrase / grep -ci", BM_ScenesSearchRare, BM_ScenesGrepRare, 1.0, 1250, 5000,
               20000);
FOLIONEST_GOAL("search scenes, a common word / grep -ci", BM_ScenesSearchCommon, BM_ScenesGrepCommon, 1.0, 1250,
               5000, 20000);

// ---- A snapshot after one changed chapter, against git.

void append_line(const fs::path& file, std::int64_t n) {
    // Opened for appending, so revisions pile up in the chapter. The stream closes when the
    // function returns, which puts the text in the file before the caller resumes the timer.
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << "\nRevision " << n << ".\n";
}

void BM_LongBookSnapshot(benchmark::State& state) {
    // A book of its own, since the run adds lines and a version history to it, which shared_book's
    // users must not meet.
    const auto book = settled_book(scale(state));
    const std::string root = book->root().string();
    // Done before the loop, so the timed part is the snapshot and not the setting up of version
    // control.
    if (!versions::enable_book_version_control({root})) state.SkipWithError("enable failed");
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The growing number makes each appended line differ from the last, so every snapshot has
        // a real change to record. The edit itself stays out of the time.
        append_line(book->root() / book->chapters()[99].relative_path, ++n);
        state.ResumeTiming();
        auto done = versions::create_book_snapshot({root, "Chapter 100 revised"});
        if (!done) state.SkipWithError(done.error().c_str());
    }
}
BENCHMARK(BM_LongBookSnapshot)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The same as its own process, as a script or a second window would take it:
// the command-line runner beside this program, started for each snapshot.
void BM_LongBookSnapshotProcess(benchmark::State& state) {
    const auto book = settled_book(scale(state));
    const std::string root = book->root().string();
    if (!versions::enable_book_version_control({root})) state.SkipWithError("enable failed");
    // /proc/self/exe is the Linux link to the running program, so the runner is looked for in this
    // program's folder, whatever the working directory is.
    const std::string invoke = (fs::read_symlink("/proc/self/exe").parent_path() / "folionest-invoke").string();
    // Gives one compact JSON text, {"request":{"projectPath":...,"message":...}}. It goes to the
    // child as a single argument with no shell between, so it needs no quoting.
    const std::string args =
        folionest::core::to_compact_json(folionest::OrderedJson{
            {"request", {{"projectPath", root}, {"message", "Chapter 100 revised"}}}});
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_line(book->root() / book->chapters()[99].relative_path, ++n);
        state.ResumeTiming();
        // Each snapshot pays for a process start and begins without anything this process keeps in
        // memory, which is the difference from BM_LongBookSnapshot.
        if (run({invoke, "create_book_snapshot", args}) != 0) state.SkipWithError("folionest-invoke failed");
    }
}
BENCHMARK(BM_LongBookSnapshotProcess)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LongBookGitCommit(benchmark::State& state) {
    const auto book = settled_book(scale(state));
    const std::string root = book->root().string();
    // Turns a git subcommand into the full argument list for this book's folder, ready for run.
    auto with = [&](std::vector<std::string> tail) { return folionest::bench::git_in(root, std::move(tail)); };
    run({"git", "init", "-q", root});
    run(with({"add", "-A"}));
    // The first commit takes in the whole book before the timing starts, so each timed commit has
    // one changed chapter to add.
    run(with({"commit", "-q", "-m", "start"}));
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        append_line(book->root() / book->chapters()[99].relative_path, ++n);
        state.ResumeTiming();
        // The commit runs only if the add succeeded. git commit fails when nothing has changed, so
        // the line appended above is needed on every pass.
        if (run(with({"add", "-A"})) != 0 || run(with({"commit", "-q", "-m", "Chapter 100 revised"})) != 0)
            state.SkipWithError("git failed");
    }
}
BENCHMARK(BM_LongBookGitCommit)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
FOLIONEST_GOAL("snapshot, one chapter changed / git add -A && git commit", BM_LongBookSnapshot,
               BM_LongBookGitCommit, 1.0);
FOLIONEST_GOAL("  the same as its own process (folionest-invoke)", BM_LongBookSnapshotProcess, BM_LongBookGitCommit,
               1.0);

// ---- The archive: export against `tar czf`, import against `tar xzf`.

fs::path scratch(const std::string& name) {
    // The name is fixed, so leftovers of an earlier run are cleared first. A second call with the
    // same name also empties the folder, so two users that need their files at the same time must
    // pass different names.
    const fs::path folder = fs::temp_directory_path() / ("folionest-long-bench-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The passphrase of the sealed runs; its key derivation is part of their time.
const versions::ExportBookArchiveEncryptionRequest kSealed{"war and peace"};

// Plain and sealed exports share this body: an empty optional means no encryption.
void export_archive(benchmark::State& state, std::optional<versions::ExportBookArchiveEncryptionRequest> sealed) {
    const auto& book = shared_book(scale(state));
    const fs::path out = scratch("export");
    folionest::core::ApplicationHandle app;
    std::size_t peak = 0;
    for (auto _ : state) {
        folionest::bench::reset_heap_peak();
        auto done =
            versions::export_book_archive_blocking(app, {book.root().string(), (out / "war").string(), {}, sealed});
        if (!done) state.SkipWithError(done.error().c_str());
        peak = std::max(peak, folionest::bench::heap_peak_bytes());
        state.PauseTiming();
        // Runs after the peak has been read and with the timer paused. The folder is emptied and
        // made again so that each export starts from the same state and finds no archive there.
        fs::remove_all(out);
        fs::create_directories(out);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    // The size of the book's text stands beside the peak, so the report shows whether memory
    // follows the length of the book.
    state.counters["text_MB"] = static_cast<double>(book.text_bytes()) / 1e6;
    fs::remove_all(out);
}
void BM_LongBookExportArchive(benchmark::State& state) { export_archive(state, std::nullopt); }
void BM_LongBookExportSealedArchive(benchmark::State& state) { export_archive(state, kSealed); }
BENCHMARK(BM_LongBookExportArchive)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(kArchiveRepetitions);
BENCHMARK(BM_LongBookExportSealedArchive)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LongBookTarCreate(benchmark::State& state) {
    const auto& book = shared_book(scale(state));
    const fs::path out = scratch("tar-create");
    // -C moves tar to the book's parent, so the entries start with the book's folder name and not
    // with a full path. Each pass overwrites the same war.tar.gz, so no clearing is needed in
    // between.
    for (auto _ : state)
        // The book's files as the archive carries them: the derived index stays out.
        if (run({"tar", "czf", (out / "war.tar.gz").string(), "--exclude=*/.folionest/index.sqlite*", "-C",
                 book.root().parent_path().string(), book.root().filename().string()}) != 0)
            state.SkipWithError("tar failed");
    fs::remove_all(out);
}
BENCHMARK(BM_LongBookTarCreate)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->Repetitions(kArchiveRepetitions);
// Both deflate with the same zlib at level 6, which is nearly all of either's
// time: keeping pace is equal within the noise, not under it.
FOLIONEST_GOAL("archive export / tar czf", BM_LongBookExportArchive, BM_LongBookTarCreate, 1.05);
// The counter is found by name, so "peak_MB" has to match the key that export_archive sets.
FOLIONEST_LIMIT("  its memory, MB", BM_LongBookExportArchive, "peak_MB", 32, 16);

// The archive of each length, plain or sealed, exported once.
const std::string& archive_of(int copies, bool sealed = false) {
    static std::map<std::pair<int, bool>, std::string> archives;
    auto& path = archives[{copies, sealed}];
    // An empty path marks an archive not exported yet; a failed export leaves it empty, and the
    // next call tries again.
    if (path.empty()) {
        // Length and sealing are both in the folder name, as in archive-16-sealed, because scratch
        // would otherwise wipe an archive that is still in use. The folder is not removed here:
        // the import and tar benchmarks read from it later.
        const fs::path out = scratch("archive-" + std::to_string(copies) + (sealed ? "-sealed" : ""));
        folionest::core::ApplicationHandle app;
        std::optional<versions::ExportBookArchiveEncryptionRequest> seal;
        if (sealed) seal = kSealed;
        auto done = versions::export_book_archive_blocking(
            app, {shared_book(copies).root().string(), (out / "war").string(), {}, seal});
        // The path is the one the export reports, not one put together from the name that was
        // asked for.
        if (done) path = done->archivePath;
    }
    return path;
}

void import_archive(benchmark::State& state, bool sealed) {
    // The export behind this call happens ahead of the loop, so it is not counted as import time.
    const std::string& archive = archive_of(scale(state), sealed);
    const fs::path shelf = scratch("import");
    folionest::core::ApplicationHandle app;
    std::optional<std::string> passphrase;
    // The same constant sealed the archive in archive_of, so the two cannot drift apart.
    if (sealed) passphrase = kSealed.passphrase;
    std::size_t peak = 0;
    for (auto _ : state) {
        folionest::bench::reset_heap_peak();
        auto done = versions::import_book_archive_blocking(
            app, {archive, shelf.string(), passphrase, std::nullopt, std::nullopt});
        if (!done) state.SkipWithError(done.error().c_str());
        peak = std::max(peak, folionest::bench::heap_peak_bytes());
        state.PauseTiming();
        // Removes the imported book by the path the import gave back, so the next pass finds the
        // shelf empty again. After a failure there is no such path to read.
        if (done) fs::remove_all(done->projectPath);
        state.ResumeTiming();
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    fs::remove_all(shelf);
}
void BM_LongBookImportArchive(benchmark::State& state) { import_archive(state, false); }
void BM_LongBookImportSealedArchive(benchmark::State& state) { import_archive(state, true); }
BENCHMARK(BM_LongBookImportArchive)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongBookImportSealedArchive)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

// The first open of an imported book builds its index.
void BM_LongBookOpenImportedBook(benchmark::State& state) {
    const fs::path shelf = scratch("open-imported");
    folionest::core::ApplicationHandle app;
    // The import is setup here and stays untimed; the loop measures the index build alone.
    auto imported = versions::import_book_archive_blocking(
        app, {archive_of(scale(state)), shelf.string(), std::nullopt, std::nullopt, std::nullopt});
    if (!imported) {
        state.SkipWithError(imported.error().c_str());
        return;
    }
    std::size_t peak = 0;
    for (auto _ : state) {
        folionest::bench::reset_heap_peak();
        auto index = folionest::health::rebuild_project_index(imported->projectPath);
        if (!index) state.SkipWithError(index.error().c_str());
        peak = std::max(peak, folionest::bench::heap_peak_bytes());
    }
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    fs::remove_all(shelf);
}
BENCHMARK(BM_LongBookOpenImportedBook)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);

void BM_LongBookTarExtract(benchmark::State& state) {
    // Takes the plain archive that the import benchmark reads too, so both unpack the very same
    // file.
    const std::string& archive = archive_of(scale(state));
    const fs::path shelf = scratch("tar-extract");
    for (auto _ : state) {
        if (run({"tar", "xzf", archive, "-C", shelf.string()}) != 0) state.SkipWithError("tar failed");
        state.PauseTiming();
        fs::remove_all(shelf);
        // tar's -C needs an existing folder, so the shelf is made again after it has been cleared.
        fs::create_directories(shelf);
        state.ResumeTiming();
    }
    fs::remove_all(shelf);
}
BENCHMARK(BM_LongBookTarExtract)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
FOLIONEST_GOAL("archive import / tar xzf", BM_LongBookImportArchive, BM_LongBookTarExtract, 1.0);

}  // namespace
