// Restores killed at random moments, and the first snapshot killed before its
// history was whole.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <sstream>

#include "layout/preview.hpp"
#include "project/project_open.hpp"
#include "support/ai_fakes.hpp"
#include "support/forked_work.hpp"
#include "versions/git_fixture.hpp"
#include "versions/archive_export.hpp"
#include "versions/history.hpp"
#include "versions/snapshots.hpp"

namespace folionest::versions {
namespace {

namespace fs = std::filesystem;
using folionest::testing::read_file;
using folionest::testing::run_git;
using folionest::testing::write_file;

// War and Peace, one file a "## " heading, as the benchmarks split it.
std::vector<std::string> war_and_peace_chapters() {
    std::ifstream in(fs::path(FOLIONEST_SOURCE_DIR) / "tests/data/war-and-peace.md", std::ios::binary);
    std::stringstream whole;
    whole << in.rdbuf();
    const std::string text = whole.str();
    std::vector<std::string> chapters;
    std::size_t start = text.find("\n## ");
    while (start != std::string::npos) {
        const std::size_t next = text.find("\n## ", start + 1);
        chapters.push_back(text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start));
        start = next;
    }
    return chapters;
}

std::string chapter_path(std::size_t i) { return "manuscript/chapter-" + std::to_string(i + 1) + ".md"; }

// Snapshot A holds the first half of the novel (182 chapters, 1.9 MB);
// snapshot B changes every other chapter, each one with a new opening and
// cut to half its length, so a file cut short or written half reads as
// neither. (The benchmarks restore the whole novel.)
TEST(VersionsInterruptedRestore, EveryChapterIsWhollyOneSnapshotAfterTheNextOpening) {
    folionest::testing::GitSandbox sandbox;
    folionest::testing::MemoryTempDir dir;
    const fs::path root = dir.path() / "war-and-peace";
    write_file(root / "book.md", "---\ntitle: \"War and Peace\"\n---\n\n# War and Peace\n");
    auto novel = war_and_peace_chapters();
    ASSERT_EQ(novel.size(), 365u);
    novel.resize(182);
    std::vector<std::string> versions[2];
    for (std::size_t i = 0; i < novel.size(); ++i) {
        const std::string head = "---\nunit_type: chapter\norder: " + std::to_string((i + 1) * 1000) + "\n---\n\n";
        versions[0].push_back(head + novel[i]);
        versions[1].push_back(i % 2 ? head + "A new opening paragraph.\n\n" + novel[i].substr(0, novel[i].size() / 2)
                                    : versions[0].back());
    }
    std::string ids[2];
    for (int v = 0; v < 2; ++v) {
        for (std::size_t i = 0; i < novel.size(); ++i) write_file(root / chapter_path(i), versions[v][i]);
        auto snapshot = create_book_snapshot({root.string(), v == 0 ? "A" : "B"});
        ASSERT_TRUE(snapshot) << snapshot.error();
        ids[v] = *snapshot->currentSnapshotId;
    }
    // Which snapshot the whole book reads as; -1 names the first chapter that is neither.
    std::string stray;
    const auto book_version = [&]() {
        int seen = 2;
        for (std::size_t i = 0; i < novel.size(); ++i) {
            const std::string text = read_file(root / chapter_path(i));
            const int v = text == versions[0][i] ? (text == versions[1][i] ? seen : 0) : text == versions[1][i] ? 1 : -1;
            if (v < 0 || (seen != 2 && v != seen)) {
                stray = chapter_path(i) + " (" + std::to_string(text.size()) + " bytes)";
                return -1;
            }
            seen = v;
        }
        return seen;
    };
    // The restore is judged from a clean status: the snapshot the book now
    // reads as becomes HEAD again, as a new snapshot of it would.
    std::string branch = read_file(root / ".git/HEAD");
    ASSERT_TRUE(branch.starts_with("ref: ")) << branch;
    branch = branch.substr(5, branch.size() - 6);
    const auto settle = [&](int v) { write_file(root / ".git" / branch, ids[v] + "\n"); };
    const auto restore = [&](int v) {
        return [&, v] {
            if (!restore_book_snapshot({root.string(), ids[v]})) ::_exit(4);
        };
    };

    const auto whole_run = folionest::testing::time_in_child(restore(0));
    ASSERT_EQ(book_version(), 0) << stray;
    settle(0);
    int current = 0, kills = 0, finished_on_opening = 0;  // restores the next opening finished
    std::mt19937 rng(61);
    const int wanted = 50 / folionest::testing::kKillRoundDivisor;
    for (int round = 0; kills < wanted && round < 4 * wanted; ++round) {
        const int target = 1 - current;
        if (folionest::testing::kill_during(restore(target), folionest::testing::random_delay(rng, whole_run))) ++kills;
        if (fs::exists(root / ".folionest/journal/restore.json")) ++finished_on_opening;
        auto opened = project::prepare_project_for_opening(root.string());
        ASSERT_TRUE(opened) << opened.error();
        const int after = book_version();
        ASSERT_TRUE(after == current || after == target) << "round " << round << ": " << stray;
        EXPECT_FALSE(fs::exists(root / ".folionest/journal/restore.json"));
        if (after != current) {
            settle(after);
            current = after;
        }
    }
    EXPECT_GE(kills, wanted);
    std::cout << kills << " kills in restores of " << whole_run.count() / 1000 << " ms; " << finished_on_opening
              << " restores finished by the next opening\n";
    // The history is still sound, and the next restore runs.
    EXPECT_TRUE(run_git(root, {"fsck"}).ok());
    auto last = restore_book_snapshot({root.string(), ids[1 - current]});
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(book_version(), 1 - current) << stray;
}

// A restore killed half way leaves its journal and a book that is half one
// snapshot, half the other. A snapshot, an archive or a typeset taken before
// the next opening first finishes the restore: each keeps one version whole.
TEST(VersionsInterruptedRestore, ASnapshotAnExportAndATypesetFinishAWaitingRestoreFirst) {
    constexpr int kChapters = 6;
    const auto chapter = [](char version, int i) {
        return "---\nunit_type: chapter\norder: " + std::to_string((i + 1) * 1000) + "\ninclude_in_manuscript: true\n---\n\n" +
               (version == 'A' ? "Alpha" : "Bravo") + " words of chapter " + std::to_string(i + 1) + ".\n";
    };
    // The book a restore from B back to A left after its third chapter.
    const auto half_restored = [&](const folionest::testing::GitBook& book) {
        std::string ids[2];
        for (int v = 0; v < 2; ++v) {
            for (int i = 0; i < kChapters; ++i) book.write(chapter_path(i), chapter("AB"[v], i));
            auto snapshot = create_book_snapshot({book.root().string(), v == 0 ? "A" : "B"});
            EXPECT_TRUE(snapshot) << snapshot.error();
            if (snapshot) ids[v] = *snapshot->currentSnapshotId;
        }
        book.write(".folionest/journal/restore.json", R"({"snapshotId":")" + ids[0] + R"(","from":")" + ids[1] + "\"}\n");
        for (int i = 0; i < kChapters / 2; ++i) book.write(chapter_path(i), chapter('A', i));
    };
    // Which versions the chapters a piece of work kept read as ("AAAAAA").
    const auto versions_in = [&](const std::function<std::string(int)>& kept) {
        std::string seen;
        for (int i = 0; i < kChapters; ++i) {
            const std::string text = kept(i);
            seen += text == chapter('A', i) ? 'A' : text == chapter('B', i) ? 'B' : '?';
        }
        return seen;
    };

    {
        folionest::testing::GitBook book;
        half_restored(book);
        auto snapshot = create_book_snapshot({book.root().string(), "After the restore"});
        ASSERT_TRUE(snapshot) << snapshot.error();
        EXPECT_EQ(versions_in([&](int i) { return book.git({"show", "HEAD:" + chapter_path(i)}).out; }), "AAAAAA");
        EXPECT_FALSE(fs::exists(book.root() / ".folionest/journal/restore.json"));
    }
    {
        folionest::testing::GitBook book;
        half_restored(book);
        folionest::testing::EventRecorder recorder;
        folionest::testing::TempDir out;
        ExportBookArchiveRequest request;
        request.projectPath = book.root().string();
        request.destinationPath = (out / "novel").string();
        auto exported = export_book_archive_blocking(*recorder.handle(), request);
        ASSERT_TRUE(exported) << exported.error();
        folionest::testing::TempDir unpacked;
        ASSERT_TRUE(folionest::testing::run_program(
                        {"tar", "-xzf", exported->archivePath, "-C", unpacked.path().string()})
                        .ok());
        EXPECT_EQ(versions_in([&](int i) { return read_file(unpacked / "book" / chapter_path(i)); }), "AAAAAA");
        EXPECT_EQ(versions_in([&](int i) { return read_file(book.root() / chapter_path(i)); }), "AAAAAA");
    }
    {
        folionest::testing::GitBook book;
        half_restored(book);
        auto typeset = layout::compile_book_preview({book.root().string(), Json::object()});
        ASSERT_TRUE(typeset) << typeset.error();
        const std::string source = read_file(typeset->typstPath);
        EXPECT_EQ(source.find("Bravo"), std::string::npos);
        EXPECT_EQ(versions_in([&](int i) { return read_file(book.root() / chapter_path(i)); }), "AAAAAA");
    }
}

// What a first snapshot killed early leaves in `.git`: the history is made
// anew, and the status says so once. A `.git` that holds stored files is
// damage, never removed.
TEST(VersionsInterruptedRestore, AHistoryNeverMadeWholeIsMadeAgain) {
    struct Case {
        const char* name;
        std::vector<std::string> folders;
        std::vector<std::string> files;
    } cases[] = {
        {"an empty .git", {".git"}, {}},
        {"folders without HEAD", {".git/objects/info", ".git/objects/pack", ".git/refs/heads", ".git/refs/tags"},
         {".git/description"}},
        {"HEAD without objects", {".git/refs/heads"}, {".git/HEAD", ".git/config"}},
    };
    for (const auto& c : cases) {
        folionest::testing::GitBook book;
        for (const auto& folder : c.folders) fs::create_directories(book.root() / folder);
        for (const auto& file : c.files) write_file(book.root() / file, "ref: refs/heads/main\n");
        auto status = get_book_version_control_status({book.root().string()});
        ASSERT_TRUE(status) << c.name << ": " << status.error();
        EXPECT_EQ(status->message, kUnfinishedHistoryRemoved) << c.name;
        EXPECT_FALSE(fs::exists(book.root() / ".git")) << c.name;
        EXPECT_EQ(get_book_version_control_status({book.root().string()})->message,
                  "No snapshots yet. Create one when you're ready.");
    }
    // The snapshot itself, over what a killed one left, makes the history whole.
    folionest::testing::GitBook book;
    fs::create_directories(book.root() / ".git/objects");
    auto snapshot = create_book_snapshot({book.root().string(), "First"});
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(book.git({"rev-list", "--count", "HEAD"}).out, "1\n");
    EXPECT_TRUE(book.git({"fsck", "--strict"}).ok());

    // A stored file means someone's history: refused as before, and kept.
    folionest::testing::GitBook damaged;
    write_file(damaged.root() / ".git/objects/ab/cdef0123456789abcdef0123456789abcdef01", "x");
    EXPECT_FALSE(get_book_version_control_status({damaged.root().string()}));
    EXPECT_TRUE(fs::exists(damaged.root() / ".git/objects/ab"));
}

}  // namespace
}  // namespace folionest::versions
