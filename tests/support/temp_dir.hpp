#pragma once
// A fresh folder for one test, removed afterwards; optionally the HOME too.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace folionest::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("folionest-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
        path_ = std::filesystem::canonical(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Points HOME (and XDG_CONFIG_HOME) at a temporary folder for one test.
class ScopedHome {
public:
    ScopedHome() : old_home_(get("HOME")), old_xdg_(get("XDG_CONFIG_HOME")) {
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome() {
        restore("HOME", old_home_);
        restore("XDG_CONFIG_HOME", old_xdg_);
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    static std::optional<std::string> get(const char* n) {
        const char* v = std::getenv(n);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* n, const std::optional<std::string>& v) {
        if (v) ::setenv(n, v->c_str(), 1); else ::unsetenv(n);
    }
    TempDir dir_;
    std::optional<std::string> old_home_, old_xdg_;
};

// Unsets the named environment variables for one test and puts them back.
class ScopedUnsetEnv {
public:
    explicit ScopedUnsetEnv(std::vector<const char*> names) {
        for (const char* n : names) {
            const char* v = std::getenv(n);
            saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(n);
        }
    }
    ~ScopedUnsetEnv() {
        for (auto& [n, v] : saved_) {
            if (v) ::setenv(n, v->c_str(), 1);
            else ::unsetenv(n);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace folionest::testing
