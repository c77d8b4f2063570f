/*
 * Builds book folders on disk for the benchmarks and keeps their text in memory beside them. A
 * CorpusBook reads a novel, writes book.md and numbered files under manuscript into a temporary
 * folder, and removes that folder when it is destroyed. The free functions around it hand out one
 * shared book, write a project manifest into a folder and put together git command lines.
 */
#pragma once
// A book folder made from a novel of the corpus in tests/data, split at its "## "
// headings into one manuscript file each; built once per benchmark run.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "project/manifest.hpp"

namespace folionest::bench {

// FOLIONEST_SOURCE_DIR has to be defined by the build as a string; the corpus is read from the
// source tree, not from the working folder.
inline std::filesystem::path corpus_folder() {
    return std::filesystem::path(FOLIONEST_SOURCE_DIR) / "tests" / "data";
}

inline std::string read_corpus(const std::string& name) {
    const std::filesystem::path path = corpus_folder() / name;
    // Binary mode keeps the bytes as they are, so sizes and line ends don't depend on the
    // platform.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("corpus file not found: " + path.string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The text before the first "## " heading, then one piece per heading.
inline std::vector<std::string> split_at_second_level_headings(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Searching for the line break before the marks finds headings at the start of a line only,
    // and the space after them keeps deeper headings out. A heading at the very start has no line
    // break before it and is tested by itself.
    std::size_t pos = text.starts_with("## ") ? 0 : text.find("\n## ");
    std::string head = text.substr(0, pos == std::string::npos ? text.size() : pos + (pos == 0 ? 0 : 1));
    // The head is pushed even when it is empty, so callers can rely on a first piece and take the
    // chapters from index 1.
    pieces.push_back(head);
    if (pos == std::string::npos) return pieces;
    start = pos == 0 ? 0 : pos + 1;
    while (true) {
        std::size_t next = text.find("\n## ", start);
        if (next == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        // Each piece keeps its closing line break, and the next one starts at its heading marks,
        // so no text is lost. A text of "## A", "x", "## B", "y" on four lines gives an empty
        // head, then the two lines of A, then the two lines of B.
        pieces.push_back(text.substr(start, next + 1 - start));
        start = next + 1;
    }
}

struct CorpusChapter {
    // Relative to the book's root, with forward slashes.
    std::string relative_path;
    std::string text;  // front matter and body
    // The same characters that text ends with, for callers that want the prose without the front
    // matter.
    std::string body;
};

// Owns its folder from construction to destruction. The chapters vector holds what was written at
// construction; later changes on disk don't reach it.
class CorpusBook {
public:
    // `copies` above 1 repeats the chapters under new names and numbers, as a
    // long series or a book kept in scenes grows: 16 copies of War and Peace
    // are 5,840 chapters.
    explicit CorpusBook(const std::string& novel = "war-and-peace.md", int copies = 1) {
        std::random_device rd;
        // The random number gives each book its own folder, so several books can exist side by
        // side.
        root_ = std::filesystem::temp_directory_path() / ("folionest-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "manuscript");
        const auto pieces = split_at_second_level_headings(read_corpus(novel));
        write(root_ / "book.md", "---\ntitle: \"War and Peace\"\nauthor: Leo Tolstoy\n---\n\n" + pieces[0]);
        for (int copy = 0; copy < copies; ++copy) {
            for (std::size_t p = 1; p < pieces.size(); ++p) {
                // Numbers run on from copy to copy, so paths, ids and orders stay unique. With 365
                // chapters, the first chapter of the second copy gets 1 * 365 + 1 = 366.
                const std::size_t i = static_cast<std::size_t>(copy) * (pieces.size() - 1) + p;
                CorpusChapter c;
                c.relative_path = "manuscript/chapter-" + std::to_string(i) + ".md";
                c.body = pieces[p];
                c.text = "---\nid: manuscript.chapter-" + std::to_string(i) +
                         "\ntype: manuscript\nunit_type: chapter\n"
                         "title: \"Chapter " + std::to_string(i) + "\"\norder: " + std::to_string(i * 1000) +
                         "\nstatus: draft\ninclude_in_manuscript: true\ntags:\n  - corpus\n  - novel\n---\n\n" +
                         c.body;
                write(root_ / c.relative_path, c.text);
                chapters_.push_back(std::move(c));
            }
        }
    }
    // A book kept as `count` short scenes of about `words` words each, cut
    // from the novel at paragraph ends and taken round it again as needed.
    struct Scenes {
        int count;
        int words = 150;
    };
    explicit CorpusBook(Scenes scenes, const std::string& novel = "war-and-peace.md") {
        std::random_device rd;
        root_ = std::filesystem::temp_directory_path() / ("folionest-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(root_ / "manuscript");
        const std::string text = read_corpus(novel);
        write(root_ / "book.md", "---\ntitle: \"War and Peace\"\nauthor: Leo Tolstoy\n---\n");
        // The first round starts at the first heading and so leaves out the text before it. If
        // there is no heading, the result is past the end and the check in the loop starts at 0.
        std::size_t at = text.find("\n## ");
        for (int i = 1; i <= scenes.count; ++i) {
            std::string body;
            int words = 0;
            // Whole paragraphs are added until the count is reached, so a scene can run over:
            // paragraphs of 90 and 80 words give 170 for a target of 150.
            while (words < scenes.words) {
                if (at >= text.size()) at = 0;
                std::size_t end = text.find("\n\n", at);
                end = end == std::string::npos ? text.size() : end + 2;
                const std::string paragraph = text.substr(at, end - at);
                // Moves on before the heading test, or the continue would meet the same heading
                // again forever.
                at = end;
                // Headings are dropped from scenes. The form with a leading line break occurs
                // because the search above stops on the line break, not on the marks.
                if (paragraph.starts_with("## ") || paragraph.starts_with("\n## ")) continue;
                // A word starts at a character that is neither space nor line break and that
                // follows one of these or opens the paragraph, so double spaces don't add words.
                for (std::size_t k = 0; k < paragraph.size(); ++k)
                    if (paragraph[k] != ' ' && paragraph[k] != '\n' && (k == 0 || paragraph[k - 1] == ' ' || paragraph[k - 1] == '\n'))
                        ++words;
                body += paragraph;
            }
            CorpusChapter c;
            c.relative_path = "manuscript/scene-" + std::to_string(i) + ".md";
            c.body = std::move(body);
            // Uses c.body, since body has just been moved from.
            c.text = "---\nid: manuscript.scene-" + std::to_string(i) + "\ntype: manuscript\nunit_type: chapter\n"
                     "title: \"Scene " + std::to_string(i) + "\"\norder: " + std::to_string(i * 1000) +
                     "\nstatus: draft\ninclude_in_manuscript: true\n---\n\n" + c.body;
            write(root_ / c.relative_path, c.text);
            chapters_.push_back(std::move(c));
        }
    }
    ~CorpusBook() {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(root_, ec);
    }
    // A copy would share the folder, and the first of the two to be destroyed would delete it for
    // both.
    CorpusBook(const CorpusBook&) = delete;
    CorpusBook& operator=(const CorpusBook&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::vector<CorpusChapter>& chapters() const { return chapters_; }
    // Counts the front matter too; body_bytes leaves it out.
    std::size_t text_bytes() const {
        std::size_t n = 0;
        for (const auto& c : chapters_) n += c.text.size();
        return n;
    }
    std::size_t body_bytes() const {
        std::size_t n = 0;
        for (const auto& c : chapters_) n += c.body.size();
        return n;
    }

private:
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::ofstream out(p, std::ios::binary);
        out << text;
    }
    std::filesystem::path root_;
    std::vector<CorpusChapter> chapters_;
};

// One book for the whole run.
inline const CorpusBook& war_and_peace_book() {
    // Built by the first caller and removed at program exit. Benchmarks share this folder, so a
    // file that one of them adds, such as the manifest, is there for those that run later.
    static const CorpusBook book("war-and-peace.md");
    return book;
}

// The manifest Folionest writes for a book it made.
inline void write_corpus_manifest(const std::filesystem::path& root) {
    folionest::project::FolionestProjectManifest m;
    m.app = "Folionest";
    m.projectId = "project.war-and-peace";
    m.title = "War and Peace";
    // Has to match the folder that CorpusBook writes its chapters to.
    m.manuscriptRoot = "manuscript";
    m.codexRoot = "codex";
    m.assetsRoot = "assets";
    m.exportsRoot = "exports";
    m.internalRoot = ".folionest";
    (void)folionest::project::write_project_manifest(root, m);
}

// The stock git in a book's folder, as the benchmarks' own committer.
inline std::vector<std::string> git_in(const std::filesystem::path& root, std::vector<std::string> tail) {
    // The -C and -c options belong to git itself and must come before the subcommand, which is the
    // first item of tail. Passing the identity here lets commits work without a git configuration
    // on the machine. Nothing is run; the caller gets the argument list.
    std::vector<std::string> args = {"git", "-C", root.string(), "-c", "user.name=Bench", "-c",
                                     "user.email=bench@example.com"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

}  // namespace folionest::bench
