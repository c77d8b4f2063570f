#pragma once
// A book folder with a research store, and small helpers to save items and
// read the store back with plain SQL.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sqlite3.h>

#include "research/items.hpp"
#include "research/store.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

struct ResearchBook {
    TempDir dir;
    std::string path() const { return dir.path().string(); }
    std::filesystem::path store_file() const { return dir.path() / ".folionest" / "research.sqlite"; }

    void put(const std::string& rel, const std::string& text) const {
        std::filesystem::create_directories((dir.path() / rel).parent_path());
        std::ofstream(dir.path() / rel, std::ios::binary) << text;
    }

    research::SaveResearchItemRequest item(const std::string& title, const std::string& kind = "idea") const {
        research::SaveResearchItemRequest r;
        r.projectPath = path();
        r.scopeType = "global";
        r.title = title;
        r.kind = kind;
        return r;
    }

    research::ResearchItemDetail save(research::SaveResearchItemRequest r) const {
        auto saved = research::save_research_item(std::move(r));
        EXPECT_TRUE(saved) << (saved ? "" : saved.error());
        return saved ? *saved : research::ResearchItemDetail{};
    }

    // Runs SQL on the store file; answers the first column of the first row.
    std::string sql(const std::string& statement) const {
        sqlite3* db = nullptr;
        sqlite3_open(store_file().c_str(), &db);
        std::string out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, statement.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            out = text ? text : "<null>";
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }
};

}  // namespace folionest::testing
