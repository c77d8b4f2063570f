#pragma once
// Commands run through the real dispatch with an application handle whose
// per-user folder is a temporary one, and environment changes for one test.
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/application.hpp"
#include "core/worker_pool.hpp"
#include "project/library_fixture.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

inline Answer call_with_app(const core::ApplicationHandle& app, const std::string& name, const Json& args) {
    return call_command(name, args, app);
}

// A temporary application folder (not created until a save needs it).
struct TempApp {
    TempDir dir;
    core::ApplicationHandle app;
    TempApp() { app.appConfigDir = dir.path() / "com.brynax.folionest"; }
    std::filesystem::path file(const std::string& name) const { return app.appConfigDir / name; }
};

// Sets (a value) or unsets (nothing) environment variables until the end of
// the scope.
class ScopedEnv {
public:
    ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> changes) {
        for (auto& [name, value] : changes) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1); else ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No session bus: the key store answers "no service" at once, so tests never
// reach the desktop's own keyring.
inline ScopedEnv without_session_bus() {
    return ScopedEnv({{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", std::nullopt}});
}

}  // namespace folionest::testing
