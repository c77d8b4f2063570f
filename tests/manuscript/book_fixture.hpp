/*
 * Gives tests a fresh book in a temporary folder, which they fill through put, often with text
 * from unit_text, and read back through get and has. These three take paths relative to the book's
 * root.
 */
#pragma once
// A small book on disk: book.md, the manuscript folder and story.yml.
#include <filesystem>
#include <string>

#include "project/seed_files.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

// The id joins type and order: "chapter" with 1000 gives manuscript.chapter-1000, so two units of
// one type need different orders. An empty title or a false include leaves its line out
// altogether.
inline std::string unit_text(const std::string& type, const std::string& title, long order, bool include = true) {
    std::string text = "---\nid: manuscript." + type + "-" + std::to_string(order) + "\ntype: manuscript_unit\nunit_type: " + type + "\n";
    if (!title.empty()) text += "title: \"" + title + "\"\n";
    text += "order: " + std::to_string(order) + "\n";
    if (include) text += "include_in_manuscript: true\n";
    // BookOrder's random-edit test cuts this exact 17-character line out, so both must change
    // together.
    text += "---\n\nSome words here.\n";
    return text;
}

struct BookFixture {
    TempDir dir;
    BookFixture() {
        write_file(dir / "book.md", "---\ntitle: \"Test Book\"\n---\n\n# Test Book\n");
        for (const auto& seed : project::story_order_seed_file()) write_file(dir / seed.path, seed.contents);
        std::filesystem::create_directories(dir / "manuscript");
    }
    const std::filesystem::path& root() const { return dir.path(); }
    std::string path() const { return root().string(); }
    void put(const std::string& relative, const std::string& text) const { write_file(root() / relative, text); }
    std::string get(const std::string& relative) const { return read_file(root() / relative); }
    bool has(const std::string& relative) const { return std::filesystem::exists(root() / relative); }
};

}  // namespace folionest::testing
