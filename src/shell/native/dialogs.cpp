// The platform's dialogs and hand-offs: open and save choosers, message
// boxes, opening an address and showing a file in its folder.
#include "shell/native/window_state.hpp"

namespace folionest::shell::native::window {

namespace {

// Asks the user through GTK choosers and message boxes, and hands addresses and files to the
// desktop. show_dialog returns as soon as the dialog is visible; the answer comes later, when the
// response handler runs the callback, frees it and destroys the dialog. Options are read
// leniently: a missing value or one of the wrong type counts as not given. open_url and reveal
// instead report their result directly, as success or an error text.
void add_filters(GtkFileChooser* chooser, const Json& options) {
    auto filters = options.find("filters");
    if (filters == options.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        // Extensions are given without the dot: "pdf" becomes the pattern "*.pdf".
        if (f.contains("extensions") && f["extensions"].is_array())
            for (const auto& e : f["extensions"])
                if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

// The fallback stands in only for a missing or non-string value; an empty string counts as given.
std::string text_option(const Json& options, const char* key, const std::string& fallback = "") {
    auto it = options.find(key);
    return it != options.end() && it->is_string() ? it->get<std::string>() : fallback;
}
// Only a JSON true counts; 1 or "true" reads as false.
bool flag_option(const Json& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Needs g_shell and its window. "open" and "save" answer with a path, a list of paths or null,
// "ask" and "confirm" with a boolean, and any other kind is a plain message that answers null.
void show_dialog(const std::string& kind, const Json& options, std::function<void(OrderedJson)> done) {
    GtkWindow* parent = GTK_WINDOW(g_shell->window);
    // The response handlers are plain C function pointers and cannot capture, so the callback
    // lives on the heap and travels as signal data. The handler that receives it must delete it.
    auto* cb = new std::function<void(OrderedJson)>(std::move(done));
    if (kind == "open" || kind == "save") {
        bool save = kind == "save";
        bool directory = flag_option(options, "directory");
        GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                           : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
        std::string title = text_option(options, "title", save ? "Save" : "Open");
        GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                        save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
        auto* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, !save && flag_option(options, "multiple"));
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        std::string defaultPath = text_option(options, "defaultPath");
        if (!defaultPath.empty()) {
            std::filesystem::path p(defaultPath);
            std::error_code ec;
            // An existing folder is opened itself. Otherwise "/home/a/notes.txt" opens "/home/a",
            // and a save dialog also suggests "notes.txt". A bare file name has no parent, so the
            // folder is left as it is. The error code keeps a failed lookup from throwing.
            if (std::filesystem::is_directory(p, ec)) gtk_file_chooser_set_current_folder(chooser, p.c_str());
            else {
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
                if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
            }
        }
        add_filters(chooser, options);
        bool multiple = !save && flag_option(options, "multiple");
        // The handler sees only the dialog, so the flag is stored on it and read back when the
        // answer is built.
        g_object_set_data(G_OBJECT(dialog), "multiple", GINT_TO_POINTER(multiple ? 1 : 0));
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                             auto* done = static_cast<std::function<void(OrderedJson)>*>(data);
                             // Stays null when the user cancels or closes the chooser.
                             OrderedJson answer = nullptr;
                             if (response == GTK_RESPONSE_ACCEPT) {
                                 GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                                 OrderedJson list = OrderedJson::array();
                                 for (GSList* f = files; f; f = f->next) {
                                     list.push_back(static_cast<char*>(f->data));
                                     // GTK hands over both the names and the list nodes. Each name
                                     // is freed once the JSON list has copied it, the nodes after
                                     // the loop.
                                     g_free(f->data);
                                 }
                                 g_slist_free(files);
                                 bool multi = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "multiple")) != 0;
                                 // In multiple mode even one pick is a list: ["/a/b.pdf"] rather
                                 // than "/a/b.pdf".
                                 if (multi) answer = list;
                                 else if (!list.empty()) answer = list[0];
                             }
                             (*done)(answer);
                             // The callback serves one response only. Destroying the dialog right
                             // after means no later response can reach the freed pointer.
                             delete done;
                             gtk_widget_destroy(GTK_WIDGET(d));
                         }),
                         cb);
        gtk_widget_show(dialog);
        return;
    }
    bool question = kind == "ask" || kind == "confirm";
    std::string level = text_option(options, "kind", "info");
    // The level comes from the "kind" option, not the kind parameter, and wins over the question
    // icon: an "ask" with level "warning" shows the warning icon.
    GtkMessageType type = level == "error" ? GTK_MESSAGE_ERROR : level == "warning" ? GTK_MESSAGE_WARNING
                          : question        ? GTK_MESSAGE_QUESTION
                                            : GTK_MESSAGE_INFO;
    std::string message = text_option(options, "message");
    // The message is passed through "%s" so that percent signs in it are shown as text and not
    // read as format codes.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), text_option(options, "title", "Folionest").c_str());
    if (question) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_option(options, "cancelLabel", kind == "ask" ? "No" : "Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_option(options, "okLabel", kind == "ask" ? "Yes" : "OK").c_str(),
                              GTK_RESPONSE_OK);
    } else {
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_option(options, "okLabel", "OK").c_str(), GTK_RESPONSE_OK);
    }
    g_object_set_data(G_OBJECT(dialog), "question", GINT_TO_POINTER(question ? 1 : 0));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto* done = static_cast<std::function<void(OrderedJson)>*>(data);
                         // For a question, anything but the OK button answers false, including
                         // closing the box.
                         bool q = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "question")) != 0;
                         (*done)(q ? OrderedJson(response == GTK_RESPONSE_OK) : OrderedJson(nullptr));
                         delete done;
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     cb);
    gtk_widget_show(dialog);
}

// Success means an application was launched for the address, not that it managed to load it.
std::expected<void, std::string> open_url(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected("Could not open " + url + ": " + message);
    }
    return {};
}

std::expected<void, std::string> reveal(const std::string& path) {
    GError* error = nullptr;
    // The conversion needs an absolute path; a relative one gives null and ends here.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return std::unexpected("The file to show does not exist: " + path);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bool shown = false;
    if (bus) {
        const gchar* uris[] = {uri, nullptr};
        // Blocks the caller for at most 3000 ms. An absent service, an error or a timeout all give
        // a null reply, which leads to the folder fallback below. The address array must end in
        // null, because the "^as" format finds its length that way.
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                      "org.freedesktop.FileManager1", "ShowItems",
                                                      g_variant_new("(^ass)", uris, ""), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        g_object_unref(bus);
    }
    g_free(uri);
    if (shown) return {};
    // No file manager service: open the folder that holds it.
    std::string folder = std::filesystem::path(path).parent_path().string();
    gchar* folderUri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
    // If the folder has no address, the launch is skipped and error stays null, so the message
    // falls back to "no file manager".
    bool ok = folderUri && g_app_info_launch_default_for_uri(folderUri, nullptr, &error);
    g_free(folderUri);
    std::string message = error ? error->message : "no file manager";
    if (error) g_error_free(error);
    if (!ok) return std::unexpected("Could not show the file in the file manager: " + message);
    return {};
}

}  // namespace folionest::shell::native::window
