#pragma once
// Book archives in tests: books made by the real book creation, archives
// built entry by entry with libarchive, and the stock `tar` to read them.
#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <string>
#include <vector>

#include "project/library_fixture.hpp"
#include "support/ai_fakes.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "versions/git_fixture.hpp"

namespace folionest::testing {

struct TarEntry {
    std::string path;
    unsigned type = AE_IFREG;
    std::string data;
    unsigned perm = 0644;
    std::string link;  // symbolic link target, or hard link source with hardlink set
    bool hardlink = false;
};

// A gzip-compressed tar stream of exactly these entries, in order.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    archive_write_open2(
        a, &out, nullptr,
        [](struct archive*, void* client, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr, nullptr);
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
        else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.data.size()) : 0);
        archive_write_header(a, entry);
        if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) { write_file(p, bytes); }

// Names in a folder that start with `prefix`.
inline std::vector<std::string> names_starting(const std::filesystem::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix)) out.push_back(name);
    }
    return out;
}

// Events of one kind, as JSON.
inline std::vector<Json> events_named(const EventRecorder& recorder, const std::string& name) {
    std::vector<Json> out;
    for (const auto& [event, payload] : recorder.events())
        if (event == name) out.push_back(Json::parse(payload.dump()));
    return out;
}

}  // namespace folionest::testing
