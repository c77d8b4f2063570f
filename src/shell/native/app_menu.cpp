// The window's menu bar: its items, their keys, and what each one asks of
// the page or the window.
#include "shell/native/window_state.hpp"

namespace folionest::shell::native::window {

namespace {

// Builds the menu bar as a tree of GTK widgets and connects each entry to a handler. File takes
// most of its entries from the kOwnMenuItems table, while the other menus are written out by hand.
// Shortcuts registered through add_item go into one accelerator group and fire without the menu
// being open. Handlers that need the window or the page look it up through g_shell when the entry
// is activated, so they hold no pointers from build time.
GtkWidget* add_item(GtkWidget* menu, const char* caption, GtkAccelGroup* accel, const char* accelerator,
                    GCallback callback, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_label(caption);
    if (accelerator) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accelerator, &key, &mods);
        // A string GTK cannot parse leaves key at 0, and the entry is then added without a
        // shortcut.
        if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    }
    g_signal_connect(item, "activate", callback, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// The command name arrives as the signal's data pointer, which GTK does not copy, so callers must
// pass strings that outlive the menu, such as literals.
void editing(GtkMenuItem*, gpointer command) {
    if (g_shell && g_shell->view) webkit_web_view_execute_editing_command(g_shell->view, static_cast<const char*>(command));
}

// The key is shown but not bound: the page's editor gets Ctrl+Z and the rest.
GtkWidget* add_editing_item(GtkWidget* menu, const char* caption, const char* accelerator, const char* command) {
    GtkWidget* item = add_item(menu, caption, nullptr, nullptr, G_CALLBACK(editing), const_cast<char*>(command));
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(accelerator, &key, &mods);
    // An item made with a label normally holds a GtkAccelLabel, which can draw a key without any
    // accelerator group knowing it.
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    return item;
}

}  // namespace

// Returns the bar for the caller to place in a container, or an error text. With fail set it gives
// up before any widget exists.
std::expected<GtkWidget*, std::string> build_app_menu(GtkAccelGroup* accel, bool fail) {
    if (fail) return std::unexpected("the menu could not be built");
    GtkWidget* bar = gtk_menu_bar_new();
    auto submenu = [&](const char* caption) {
        GtkWidget* top = gtk_menu_item_new_with_label(caption);
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), accel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
        return menu;
    };
    GtkWidget* file = submenu("File");
    // The handler keeps the address of the table entry, so spec must stay a reference: a copy
    // would be gone by the time the entry is clicked.
    for (std::size_t i = 0; i < kOwnMenuItems.size(); ++i) {
        const auto& spec = kOwnMenuItems[i];
        auto accelerator = gtk_accelerator(spec.accelerator);
        if (!accelerator) return std::unexpected("the accelerator " + std::string(spec.accelerator) + " is not valid");
        add_item(file, std::string(spec.caption).c_str(), accel, accelerator->c_str(),
                 G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     const auto* item = static_cast<const MenuItemSpec*>(data);
                     if (g_shell) handle_menu_event(*g_shell->bridge.app, item->id);
                 }),
                 const_cast<MenuItemSpec*>(&spec));
        // Separators follow the third, fifth and sixth entries. They go by position, so adding or
        // reordering table entries moves the groups.
        if (i == 2 || i == 4 || i == 5) gtk_menu_shell_append(GTK_MENU_SHELL(file), gtk_separator_menu_item_new());
    }
    add_item(file, "Close Window", accel, "<Primary>w",
             G_CALLBACK(+[](GtkMenuItem*, gpointer) { close_window(); }), nullptr);

    GtkWidget* edit = submenu("Edit");
    add_editing_item(edit, "Undo", "<Primary>z", "Undo");
    add_editing_item(edit, "Redo", "<Primary><Shift>z", "Redo");
    gtk_menu_shell_append(GTK_MENU_SHELL(edit), gtk_separator_menu_item_new());
    add_editing_item(edit, "Cut", "<Primary>x", WEBKIT_EDITING_COMMAND_CUT);
    add_editing_item(edit, "Copy", "<Primary>c", WEBKIT_EDITING_COMMAND_COPY);
    add_editing_item(edit, "Paste", "<Primary>v", WEBKIT_EDITING_COMMAND_PASTE);
    add_editing_item(edit, "Select All", "<Primary>a", WEBKIT_EDITING_COMMAND_SELECT_ALL);

    GtkWidget* view = submenu("View");
    // The handler only requests the change and leaves g_shell->fullscreen alone. The toggle works
    // as long as that flag follows the window's real state.
    add_item(view, "Full Screen", accel, "F11", G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                 if (g_shell->fullscreen) gtk_window_unfullscreen(GTK_WINDOW(g_shell->window));
                 else gtk_window_fullscreen(GTK_WINDOW(g_shell->window));
             }),
             nullptr);

    GtkWidget* window = submenu("Window");
    add_item(window, "Minimize", accel, "<Primary>m",
             G_CALLBACK(+[](GtkMenuItem*, gpointer) { gtk_window_iconify(GTK_WINDOW(g_shell->window)); }), nullptr);
    add_item(window, "Zoom", accel, nullptr, G_CALLBACK(+[](GtkMenuItem*, gpointer) {
                 GtkWindow* w = GTK_WINDOW(g_shell->window);
                 if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
                 else gtk_window_maximize(w);
             }),
             nullptr);
    // Gets no entries here, so the sweep below removes it again.
    submenu("Help");

    // A menu with no entries would open as an empty strip: it stays off the bar.
    GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
    // The list is GTK's copy of the children, so destroying a top item during the walk does not
    // break it.
    for (GList* t = tops; t; t = t->next) {
        GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
        GList* entries = sub ? gtk_container_get_children(GTK_CONTAINER(sub)) : nullptr;
        if (!entries) gtk_widget_destroy(GTK_WIDGET(t->data));
        g_list_free(entries);
    }
    g_list_free(tops);
    return bar;
}

}  // namespace folionest::shell::native::window
