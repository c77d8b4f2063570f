// The native window: its start on a large stack, the bridge to the page,
// navigation, the icon, closing, page restarts and the run loop.
#include "shell/native/app.hpp"
#include "probe_script.hpp"
#include "shell/native/window_state.hpp"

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

namespace folionest::shell::native {

namespace window {


constexpr const char* kAppScheme = "folionest-app";

Shell* g_shell = nullptr;

[[noreturn]] void fail_start(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

void probe(const std::string& line) {
    if (!g_shell || g_shell->probeFile.empty()) return;
    std::lock_guard lock(g_shell->probeMutex);
    std::ofstream out(g_shell->probeFile, std::ios::app);
    out << line << "\n";
}

// Runs fn on the main (GTK) thread; at once when already there.
void on_main_thread(std::function<void()> fn) {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void call_page(PageCall call) {
    on_main_thread([call = std::move(call)] {
        if (!g_shell || !g_shell->view) return;
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        for (const auto& [name, text] : call.args) {
            // Our JSON is UTF-8 (its encoder replaces bad bytes); GVariant refuses any other text.
            const bool valid = g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
            g_variant_builder_add(&args, "{sv}", std::string(name).c_str(),
                                  g_variant_new_string(valid ? text.c_str() : "null"));
        }
        webkit_web_view_call_async_javascript_function(g_shell->view, call.body.data(),
                                                       static_cast<gssize>(call.body.size()), g_variant_builder_end(&args),
                                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// ---- Configuration thread -------------------------------------------------

struct ContextJob {
    const EmbeddedFrontEnd* frontEnd;
    std::optional<std::expected<AppContext, std::string>> result;
};

AppContext build_context_on_big_stack() {
    ContextJob job{&embedded_front_end(), std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "gen-app-context");
            auto* j = static_cast<ContextJob*>(data);
            j->result = build_app_context(*j->frontEnd);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        fail_start("The generated application context failed during creation: " +
                   (job.result ? job.result->error() : std::string("no result")));
    return std::move(**job.result);
}


// ---- Bridge ---------------------------------------------------------------

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    if (!g_shell) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    auto message = parse_bridge_message(text);
    g_free(text);
    if (!message) return;
    const char* uri = webkit_web_view_get_uri(g_shell->view);
    // Anything but our own top-level page gets no answer at all.
    if (!is_trusted_sender(g_shell->ctx, uri ? uri : "", g_shell->ctx.window.label, g_shell->token, message->token)) {
        probe("refused " + message->cmd);
        return;
    }
    std::uint64_t id = message->id;
    core::AnswerChannel answer([id](bool ok, const std::string& json) { call_page(answer_call(id, ok, json)); });
    if (message->argsTooDeep) {
        answer.reject(core::kJsonTooDeepMessage);
        return;
    }
    route_call(g_shell->bridge, std::move(message->cmd), std::move(message->args), g_shell->ctx.window.label, answer);
}

void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    gchar* text = jsc_value_to_string(value);
    probe(text ? text : "");
    g_free(text);
}

// ---- Navigation -----------------------------------------------------------

bool is_own_address(const std::string& uri) {
    return origin_of(uri) == g_shell->ctx.origin || uri.starts_with("about:") || uri.starts_with("blob:") ||
           uri.starts_with("data:");
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // The top level never shows a local file; only a frame inside the page may.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (uri && std::string_view(uri).starts_with("asset:") &&
            webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_address(uri)) return FALSE;
    // A frame inside the page may show a local file (the book PDF); the response
    // check above keeps the page itself where it is.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("asset:")) return FALSE;
    // The page never leaves its origin; allowed addresses go to the system's handler.
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) && opener_url_allowed(g_shell->ctx, uri))
        g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    return TRUE;
}

// ---- Icon -----------------------------------------------------------------

GdkPixbuf* icon_pixbuf(int size) {
    auto* pixels = new std::vector<unsigned char>(app_icon_rgba(size));
    return gdk_pixbuf_new_from_data(pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                    [](guchar*, gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); },
                                    pixels);
}

// The icon the .desktop entry names, in the user's icon theme folder.
void install_icon_file() {
    std::filesystem::path home;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) home = x;
    else if (const char* h = std::getenv("HOME"); h && *h) home = std::filesystem::path(h) / ".local/share";
    if (home.empty()) return;
    auto dir = home / "icons/hicolor/256x256/apps";
    auto file = dir / (std::string(kIconName) + ".png");
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return;
    std::filesystem::create_directories(dir, ec);
    GdkPixbuf* icon = icon_pixbuf(256);
    auto temp = dir / ("." + std::string(kIconName) + ".png.tmp");
    if (gdk_pixbuf_save(icon, temp.c_str(), "png", nullptr, nullptr)) std::filesystem::rename(temp, file, ec);
    g_object_unref(icon);
}

// ---- Closing --------------------------------------------------------------

// The page saves the words typed since its last autosave before the window
// goes; a page that does not answer within this limit does not keep it open.
constexpr guint kCloseLimitMs = 3000;

void finish_close() {
    if (g_shell->closing == Shell::Closing::done) return;
    g_shell->closing = Shell::Closing::done;
    if (g_shell->closeTimer) g_source_remove(g_shell->closeTimer);
    g_shell->closeTimer = 0;
    probe("closing");
    auto then = std::move(g_shell->afterClose);
    if (then) then();
}

// Asks the page to finish its pending work, then runs `then` once. Later
// requests while the page is asked are the same close and are dropped.
void close_after_page(std::function<void()> then) {
    if (g_shell->closing != Shell::Closing::no) return;
    g_shell->closing = Shell::Closing::waiting;
    g_shell->afterClose = std::move(then);
    if (!g_shell->view) return finish_close();
    g_shell->closeTimer = g_timeout_add(kCloseLimitMs, [](gpointer) -> gboolean {
        g_shell->closeTimer = 0;
        finish_close();
        return G_SOURCE_REMOVE;
    }, nullptr);
    webkit_web_view_call_async_javascript_function(
        g_shell->view,
        "const i = window.__FOLIONEST_INTERNALS__;"
        "if (window === window.top && i && i.__closeRequested) await i.__closeRequested();"
        "return true;",
        -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer) {
            // A page that failed or went away answers with an error: close all the same.
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                g_object_unref(v);
            if (g_shell && g_shell->closing == Shell::Closing::waiting) finish_close();
        },
        nullptr);
}

void close_window() {
    close_after_page([] { gtk_widget_destroy(g_shell->window); });
}

// The page's web process ended (a fault in the renderer, or killed): the page
// starts again, and the workspace it keeps opens the book that was open; the
// query tells it to say so. A second end soon after shows a page that says
// what happened, with a button to try again, instead of a loop of restarts.
constexpr gint64 kPageRestartQuietUs = G_GINT64_CONSTANT(60) * G_USEC_PER_SEC;

std::string restarted_page_uri() {
    const std::string& start = g_shell->startUri;
    return start + (start.find('?') == std::string::npos ? "?" : "&") + "restarted=1";
}

void on_page_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || g_shell->closing != Shell::Closing::no) return;
    probe("page ended");
    const gint64 now = g_get_monotonic_time();
    const bool again = g_shell->pageRestartedAt != 0 && now - g_shell->pageRestartedAt < kPageRestartQuietUs;
    g_shell->pageRestartedAt = now;
    if (!again) {
        webkit_web_view_load_uri(view, restarted_page_uri().c_str());
        return;
    }
    // A plain link: it works with the keyboard and the mouse alike, with or without scripts.
    std::string attribute;
    for (char c : restarted_page_uri()) attribute += c == '&' ? std::string("&amp;") : c == '"' ? std::string("&quot;") : std::string(1, c);
    const std::string page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Folionest</title><style>"
        "body{font:15px system-ui,sans-serif;color:#2b2620;background:#f6f1e7;display:flex;align-items:center;"
        "justify-content:center;height:100vh;margin:0}main{max-width:32rem;text-align:center}"
        "h1{font-size:1.3rem;font-weight:600}a{display:inline-block;padding:.5rem 1.2rem;border-radius:6px;"
        "background:#8a6d3b;color:#fff;text-decoration:none}a:focus{outline:2px solid #2b2620;outline-offset:2px}"
        ":root.dark body{background:#1e1b17;color:#ece4d6}:root.dark a{background:#d69b6f;color:#1e1b17}"
        ":root.dark a:focus{outline-color:#ece4d6}</style>"
        // The writer's theme, as the page keeps it (its origin is the page's): dark, light, or the system's.
        "<script>try{const m=localStorage.getItem('folionest-theme-mode');"
        "if(m==='dark'||(m!=='light'&&matchMedia('(prefers-color-scheme: dark)').matches))"
        "document.documentElement.classList.add('dark')}catch(e){}</script></head><body><main>"
        "<h1>The Folionest page stopped again</h1><p>It stopped twice within a minute, so Folionest did not start it "
        "a third time on its own. Everything you saved is safe in your book's folder.</p>"
        "<a id=\"again\" href=\"" + attribute + "\">Try again</a></main>"
        "<script>document.getElementById('again').focus();</script></body></html>";
    webkit_web_view_load_html(view, page.c_str(), g_shell->startUri.c_str());
}

// "File Edit View Window": the menus the bar shows, for the probe.
std::string menu_bar_captions(GtkWidget* bar) {
    std::string out;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList* t = tops; t; t = t->next) {
        if (!gtk_widget_get_visible(GTK_WIDGET(t->data))) continue;
        if (!out.empty()) out += ' ';
        out += gtk_menu_item_get_label(GTK_MENU_ITEM(t->data));
    }
    g_list_free(tops);
    return out;
}

}  // namespace window

using namespace window;

int run_application(int argc, char** argv, const RunOptions& options) {
    // Without a GPU, WebKit's GL painting runs on the software rasterizer: painting on the CPU
    // keeps scrolling and typing in frame and the page's memory a quarter smaller. Set before any
    // thread starts and before the web process, which inherits it; a writer's own choice stands.
    if (!has_gpu_render_node()) ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    auto* shell = new Shell();  // lives for the process
    g_shell = shell;
    shell->probeFile = options.probeFile;

    shell->ctx = build_context_on_big_stack();
    if (!gtk_init_check(&argc, &argv))
        fail_start("An error occurred while running the application: cannot open the display");

    shell->startLinks = deep_links_in(argc, argv, shell->ctx.deepLinkSchemes);
    // The program that runs now, read before an update can replace it.
    std::error_code exeError;
    shell->program = std::filesystem::read_symlink("/proc/self/exe", exeError);
    // One instance per user: a second launch hands its links (or none) to the
    // running one, which comes to the front.
    const auto socket = instance_socket_path();
    auto onLinks = [](std::vector<std::string> incoming) {
        on_main_thread([incoming = std::move(incoming)] {
            probe("focus " + std::to_string(incoming.size()));
            if (g_shell->window) gtk_window_present(GTK_WINDOW(g_shell->window));
            if (incoming.empty()) return;
            {
                std::lock_guard lock(g_shell->linksMutex);
                g_shell->startLinks = incoming;
            }
            g_shell->bridge.app->emit("deep-link://new-url", OrderedJson(incoming));
        });
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (forward_to_running_instance(socket, shell->startLinks)) return 0;
        if (socket.empty() || start_link_listener(socket, onLinks)) break;
    }

    shell->token = random_token();
    auto app = std::make_shared<core::ApplicationHandle>();
    app->appConfigDir = core::app_config_dir();
    app->emit = [](const std::string& event, const OrderedJson& payload) {
        probe("emit " + event);
        call_page(event_call(event, payload));
    };
    shell->bridge.ctx = &shell->ctx;
    shell->bridge.app = app;
    PlatformOps& ops = shell->bridge.ops;
    ops.dialog = [](const std::string& kind, const Json& opts, std::function<void(OrderedJson)> done) {
        on_main_thread([kind, opts, done = std::move(done)] { show_dialog(kind, opts, done); });
    };
    ops.openUrl = open_url;
    ops.reveal = reveal;
    ops.exit = [](int code) {
        on_main_thread([code] {
            close_after_page([code] {
                g_shell->exitCode = code;
                gtk_main_quit();
            });
        });
    };
    ops.restart = [] {
        on_main_thread([] {
            close_after_page([] {
                g_shell->restart = true;
                gtk_main_quit();
            });
        });
    };
    ops.setFullscreen = [](bool on) {
        on_main_thread([on] {
            if (on) gtk_window_fullscreen(GTK_WINDOW(g_shell->window));
            else gtk_window_unfullscreen(GTK_WINDOW(g_shell->window));
        });
    };
    ops.isFullscreen = [] { return g_shell->fullscreen; };
    ops.isFocused = [] { return g_shell->window && gtk_window_is_active(GTK_WINDOW(g_shell->window)); };
    ops.currentDeepLinks = [] {
        std::lock_guard lock(g_shell->linksMutex);
        return g_shell->startLinks;
    };

    // The window "main" from the configuration.
    const WindowConfig& wc = shell->ctx.window;
    shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(shell->window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(shell->window), wc.width, wc.height);
    gtk_window_set_resizable(GTK_WINDOW(shell->window), wc.resizable);
    if (GdkPixbuf* icon = icon_pixbuf(32)) {
        gtk_window_set_icon(GTK_WINDOW(shell->window), icon);
        g_object_unref(icon);
    }
    g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    // The close button (and a desktop's Quit, which closes the window the same way).
    g_signal_connect(shell->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         if (g_shell->closing == Shell::Closing::done) return FALSE;
                         close_window();
                         return TRUE;
                     }),
                     nullptr);
    // Ctrl+W goes to the page first, behind the keys typed before it: WebKit holds keys the page
    // has not taken yet, and the close must not overtake them. The page leaves it unhandled,
    // WebKit hands it back, and the menu's accelerator closes the window then.
    g_signal_connect(shell->window, "key-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventKey* e, gpointer) -> gboolean {
                         if (!g_shell->view || gtk_window_get_focus(GTK_WINDOW(w)) != GTK_WIDGET(g_shell->view)) return FALSE;
                         const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
                         if (gdk_keyval_to_lower(e->keyval) != GDK_KEY_w || mods != GDK_CONTROL_MASK) return FALSE;
                         return gtk_window_propagate_key_event(GTK_WINDOW(w), e);
                     }),
                     nullptr);
    // The session ending, or a terminal's Ctrl+C: the same close.
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(sig, [](gpointer) -> gboolean {
            close_window();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    g_signal_connect(shell->window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer) {
                         g_shell->fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
                         return FALSE;
                     }),
                     nullptr);

    WebKitWebContext* web = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web, kAppScheme, serve_app_scheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(web, "asset", serve_asset_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string post = "window.webkit.messageHandlers.folionest.postMessage(m);";
    std::string internals = internals_script(shell->ctx, shell->token, post);
    for (const std::string* src : {&internals}) {
        WebKitUserScript* script = webkit_user_script_new(src->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    std::string links = link_click_script();
    WebKitUserScript* linkScript = webkit_user_script_new(links.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, linkScript);
    webkit_user_script_unref(linkScript);
    g_signal_connect(content, "script-message-received::folionest", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "folionest");
    if (!options.probeFile.empty()) {
        // A file under the home folder that the probe shows in a frame and fetches.
        const char* asset = std::getenv("FOLIONEST_PROBE_ASSET");
        // "flush" or "hang": how the probe's page answers a close.
        const char* close = std::getenv("FOLIONEST_PROBE_CLOSE");
        std::string probeScript = "const probeAsset = " + core::to_compact_json(OrderedJson(asset ? asset : "")) + ";\n" +
                                  "const probeClose = " + core::to_compact_json(OrderedJson(close ? close : "")) + ";\n" +
                                  kProbeScript;
        WebKitUserScript* p = webkit_user_script_new(probeScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, p);
        webkit_user_script_unref(p);
        g_signal_connect(content, "script-message-received::folionestProbe", G_CALLBACK(on_probe_message), nullptr);
        webkit_user_content_manager_register_script_message_handler(content, "folionestProbe");
    }

    if (options.automation) {
        // A WebDriver session drives the main view itself, not one of its own.
        webkit_web_context_set_automation_allowed(web, TRUE);
        g_signal_connect(web, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             const SemVer& v = g_shell->ctx.semver;
                             webkit_application_info_set_name(info, g_shell->ctx.productName.c_str());
                             webkit_application_info_set_version(info, static_cast<guint64>(v.major),
                                                                 static_cast<guint64>(v.minor), static_cast<guint64>(v.patch));
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                                  return g_shell->view;
                                              }),
                                              nullptr);
                         }),
                         nullptr);
    }
    shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", content,
                                               "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // The view asks to be closed (a WebDriver session's Close Window): close the window with it.
    g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { close_window(); }), nullptr);
    g_signal_connect(shell->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                         if (e == WEBKIT_LOAD_FINISHED) probe(std::string("loaded ") + webkit_web_view_get_uri(v));
                     }),
                     nullptr);

    g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_page_ended), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(shell->window), accel);
    // The setup hook: the menu for the whole application.
    auto menu = build_app_menu(accel, options.failSetupHook);
    if (!menu) fail_start("Failed to setup app: error encountered during setup hook: " + menu.error());
    gtk_box_pack_start(GTK_BOX(box), *menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(shell->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(shell->window), box);
    // The configured size is the page's; the menu bar comes on top of it.
    gtk_widget_show_all(box);
    probe("menus " + menu_bar_captions(*menu));
    int menuHeight = 0;
    gtk_widget_get_preferred_height(*menu, nullptr, &menuHeight);
    gtk_window_set_default_size(GTK_WINDOW(shell->window), wc.width, wc.height + menuHeight);

    std::string start = shell->ctx.devServerUrl ? *shell->ctx.devServerUrl + "/" : shell->ctx.origin + "/" + wc.page;
    shell->startUri = start;
    webkit_web_view_load_uri(shell->view, start.c_str());
    gtk_widget_show_all(shell->window);
    gtk_window_present(GTK_WINDOW(shell->window));
    gtk_widget_grab_focus(GTK_WIDGET(shell->view));
    if (GdkWindow* gw = gtk_widget_get_window(shell->window); gw && GDK_IS_X11_WINDOW(gw))
        probe("window " + std::to_string(gdk_x11_window_get_xid(gw)));

    if (options.probeFile.empty() && !shell->program.empty()) {
        install_icon_file();
        register_url_scheme(restart_program(std::getenv("APPIMAGE"), shell->program));
    }

    gtk_main();

    if (shell->restart) {
        auto program = restart_program(std::getenv("APPIMAGE"), shell->program);
        if (!program.empty()) {
            std::vector<char*> args{const_cast<char*>(program.c_str())};
            // A link that started this run was handled; the new run does not get it again.
            auto links = deep_links_in(argc, argv, shell->ctx.deepLinkSchemes);
            for (int i = 1; i < argc; ++i)
                if (std::find(links.begin(), links.end(), argv[i]) == links.end()) args.push_back(argv[i]);
            args.push_back(nullptr);
            ::execv(program.c_str(), args.data());
        }
        std::fprintf(stderr, "Could not restart Folionest.\n");
        return 1;
    }
    // Leave without static destructors: pool tasks and WebKit's threads may
    // still be running and would touch what they destroy (a crash at exit).
    std::fflush(nullptr);
    std::_Exit(shell->exitCode);
}

}  // namespace folionest::shell::native
