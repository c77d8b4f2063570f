#pragma once
// The one window's state, shared by the native shell's files, and the
// pieces they give each other: the schemes, the dialogs and the menu.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <signal.h>

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "core/user_folders.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/deep_links.hpp"
#include "shell/icon.hpp"
#include "shell/menu.hpp"
#include "shell/rendering.hpp"
#include "shell/updater.hpp"

namespace folionest::shell::native::window {

struct Shell {
    AppContext ctx;
    Bridge bridge;
    std::string token;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool fullscreen = false;
    int exitCode = 0;
    bool restart = false;
    std::mutex linksMutex;
    std::vector<std::string> startLinks;
    std::string probeFile;
    std::mutex probeMutex;
    std::filesystem::path program;
    enum class Closing { no, waiting, done } closing = Closing::no;
    guint closeTimer = 0;
    std::function<void()> afterClose;
    std::string startUri;
    gint64 pageRestartedAt = 0;  // monotonic microseconds; 0 before any restart
};


extern Shell* g_shell;

// The page's own files, and the book files it reads through asset://.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer);
void serve_asset_scheme(WebKitURISchemeRequest* request, gpointer);

// The open and save dialogs and the message box, answered through `done`.
void show_dialog(const std::string& kind, const Json& options, std::function<void(OrderedJson)> done);
std::expected<void, std::string> open_url(const std::string& url);
std::expected<void, std::string> reveal(const std::string& path);

std::expected<GtkWidget*, std::string> build_app_menu(GtkAccelGroup* accel, bool fail);

// Closes the window once the page has finished its pending work.
void close_window();

}  // namespace folionest::shell::native::window
