#pragma once
// The per-project index store: a disposable SQLite picture of every Markdown
// file, built afresh in a new file by each rebuild.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "core/json.hpp"
#include "project/markdown_files.hpp"

namespace folionest::health {

struct IndexDbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using IndexConnection = std::unique_ptr<sqlite3, IndexDbCloser>;

inline constexpr std::string_view kIndexStoreFile = "index.sqlite";

// Opens (creating it when missing) a store file with every table dropped and
// created again, empty.
std::expected<IndexConnection, std::string> create_index_store_file(const std::filesystem::path& file);

struct IndexedFileSummary {
    std::string path;
    std::string kind;
    std::optional<std::string> title;
    std::uint64_t bytes = 0;
    std::uint64_t modifiedMs = 0;
};
FOLIONEST_RESULT(IndexedFileSummary, path, kind, title, bytes, modifiedMs)

struct ProjectIndexReport {
    std::string projectPath;
    std::string databasePath;
    std::string projectKind;
    std::uint64_t markdownFiles = 0;
    std::uint64_t indexedFiles = 0;
    std::uint64_t frontmatterBlocks = 0;
    std::vector<IndexedFileSummary> sampleFiles;
    // Files read with U+FFFD in place of bytes that are not UTF-8.
    std::vector<std::string> invalidUtf8Files;
    // Files and folders that could not be read, passed over.
    std::vector<std::string> unreadablePaths;
};
FOLIONEST_RESULT(ProjectIndexReport, projectPath, databasePath, projectKind, markdownFiles, indexedFiles,
                 frontmatterBlocks, sampleFiles, invalidUtf8Files, unreadablePaths)

std::expected<ProjectIndexReport, std::string> rebuild_project_index(std::string_view project_path);
// The same answer from the store kept up to date: only the files whose
// stamps changed since it kept them are read again (all, when it is missing).
std::expected<ProjectIndexReport, std::string> inspect_project_index(std::string_view project_path);

// The index kind word of a relative path ("book", "character", "manuscript", ...).
std::string index_object_type_for_folder(std::string_view relative);
// "series", "book" or "unknown" over the walked relative paths.
std::string index_project_kind(const std::vector<std::string>& relative_paths);

struct CodexTermSource {
    std::string path;
    std::string name;
    std::vector<std::string> aliases;
};

struct CodexMention {
    std::string alias;
    std::vector<std::string> entry_paths;
    std::uint64_t mention_count = 0;
    bool ambiguous = false;
};

// Whole-word, non-overlapping counts of every codex name and alias (ASCII
// lower-cased) in the text, found in one pass over it.
class CodexMentionCounter {
public:
    explicit CodexMentionCounter(const std::vector<CodexTermSource>& sources);
    std::vector<CodexMention> count(std::string_view text) const;

private:
    struct Term {
        std::string text;
        std::vector<std::string> paths;
    };
    std::vector<Term> terms_;                 // longest first
    std::vector<std::int32_t> next_;          // states x 256 transitions
    std::vector<std::vector<std::int32_t>> outputs_;  // per state: terms ending here
};

std::vector<CodexMention> count_codex_mentions(std::string_view text, const std::vector<CodexTermSource>& sources);

std::string normalize_note_type(std::string_view text);
std::string codex_entry_scope_path(std::string_view relative);
std::string file_stem_title(std::string_view relative);

// What the index keeps of a file it holds a stamp for, as a notes listing
// needs it: whether it is a note and, for a note, its front matter and the
// title its text gives.
struct KeptNoteFacts {
    std::string path;
    project::FileStamp stamp;
    bool note = false;
    std::optional<std::string> title;
    std::vector<std::pair<std::string, std::string>> entries;
};
// None when the book has no index (or one without stamps).
std::vector<KeptNoteFacts> kept_note_facts(const std::filesystem::path& project);

// The units' facts kept beside each file's stamp, so that numbering a chapter
// or listing the tree reads only the files that changed since.
struct StoredUnitFacts {
    std::string path;
    project::FileStamp stamp;
    bool whole = false;  // false: only what the front matter tells is known
    std::string kind;
    std::optional<std::int64_t> order;
    bool included = false;
    std::string title;
    std::optional<std::uint64_t> words;
    std::optional<std::string> description;
    std::optional<std::string> image;
};

// The table's schema, dropped and made again with the rest of the store.
extern const char* const kUnitFactsDrop;
extern const char* const kUnitFactsSchema;

// Writes the rows into an open store (inside the caller's transaction).
std::expected<void, std::string> insert_unit_facts(sqlite3* db, const std::vector<StoredUnitFacts>& rows);

// One command's view of the stored facts: every row read at once, changed
// rows written back in one transaction. A book without an index store (or
// with one that cannot be read) has an empty view that keeps nothing.
class UnitFactsStore {
public:
    // Unless `whole`, only what the front matter tells is read of each row:
    // its rows are then kept as ones that know no more.
    static UnitFactsStore open(const std::filesystem::path& project, bool whole = true);
    UnitFactsStore(UnitFactsStore&&) = default;
    UnitFactsStore& operator=(UnitFactsStore&&) = default;
    ~UnitFactsStore();

    const StoredUnitFacts* find(std::string_view path) const;
    void put(StoredUnitFacts row);
    // Writes the rows put since it opened; a store that cannot take them
    // keeps its old rows, which their stamps no longer match.
    void save();

private:
    UnitFactsStore() = default;
    struct Closer {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    // Looked up by the caller's view of a path, without a copy of it.
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::unique_ptr<sqlite3, Closer> db_;
    std::unordered_map<std::string, StoredUnitFacts, PathHash, std::equal_to<>> rows_;
    std::vector<StoredUnitFacts> changed_;
};

}  // namespace folionest::health
