// libsecret and the GLib calls of the key store, opened on first use (see
// core/lazy_library.hpp). Hidden, so that in the window app, where GTK
// loads GLib itself, GTK's own calls never pass through these.
#include <libsecret/secret.h>

#include <cstdarg>

#include "core/lazy_library.hpp"

// libsecret's dependency tree holds GLib, GObject and GIO: one handle finds them all.
#define FOLIONEST_SECRET "libsecret-1.so.0"

namespace {
// Casts the address of a named function to the pointer type F. The callers keep the result in a
// function-local static, so the lookup runs on the first call only, under the language's
// thread-safe initialisation. F must be the function's true type, as the cast checks nothing.
template <class F>
F lazy(const char* name) {
    return reinterpret_cast<F>(folionest::core::lazy_symbol(FOLIONEST_SECRET, name));
}
}  // namespace

#pragma GCC visibility push(hidden)

// In each entry the argument list must repeat the parameter names in the same order, because it is
// pasted behind the real function's pointer to form the call. The parentheses keep the commas
// inside one macro argument. Some entries serve GLib macros: G_VARIANT_TYPE normally expands to a
// call of g_variant_type_checked_.
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, GDBusConnection*, g_bus_get_sync,
                        (GBusType bus_type, GCancellable* cancellable, GError** error), (bus_type, cancellable, error))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_cancellable_cancel, (GCancellable * cancellable), (cancellable))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, GCancellable*, g_cancellable_new, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, GVariant*, g_dbus_connection_call_sync,
                        (GDBusConnection * connection, const gchar* bus_name, const gchar* object_path,
                         const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                         const GVariantType* reply_type, GDBusCallFlags flags, gint timeout_msec,
                         GCancellable* cancellable, GError** error),
                        (connection, bus_name, object_path, interface_name, method_name, parameters, reply_type,
                         flags, timeout_msec, cancellable, error))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_dbus_connection_set_exit_on_close,
                        (GDBusConnection * connection, gboolean exit_on_close), (connection, exit_on_close))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_error_free, (GError * error), (error))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_object_unref, (gpointer object), (object))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, int, g_strcmp0, (const char* str1, const char* str2), (str1, str2))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, gboolean, g_variant_is_of_type, (GVariant * value, const GVariantType* type),
                        (value, type))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_variant_iter_free, (GVariantIter * iter), (iter))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, g_variant_unref, (GVariant * value), (value))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, const GVariantType*, g_variant_type_checked_, (const gchar* type), (type))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_SECRET, void, secret_password_free, (gchar * password), (password))

// The variadic calls go through the libraries' va_list and attribute-table forms.
extern "C" void g_variant_get(GVariant* value, const gchar* format_string, ...) {
    // C and C++ cannot pass "..." on to another variadic function, so the symbol looked up is the
    // one that takes a va_list.
    static const auto get_va = lazy<decltype(&g_variant_get_va)>("g_variant_get_va");
    va_list ap;
    va_start(ap, format_string);
    // The null argument asks for no end position, so the format string has to be one complete
    // format. GLib takes the va_list by address and advances it as it fills the caller's
    // variables.
    get_va(value, format_string, nullptr, &ap);
    va_end(ap);
}

// Builds the value from the arguments through g_variant_new_va. As with GLib's own function, the
// result carries a floating reference, which the first container or call that sinks it takes over.
extern "C" GVariant* g_variant_new(const gchar* format_string, ...) {
    static const auto new_va = lazy<decltype(&g_variant_new_va)>("g_variant_new_va");
    va_list ap;
    va_start(ap, format_string);
    GVariant* value = new_va(format_string, nullptr, &ap);
    va_end(ap);
    return value;
}

// GLib has no va_list form of this function, so it is put together from two calls: one takes the
// next child, the other unpacks it into the caller's variables.
extern "C" gboolean g_variant_iter_next(GVariantIter* iter, const gchar* format_string, ...) {
    static const auto next_value = lazy<decltype(&g_variant_iter_next_value)>("g_variant_iter_next_value");
    static const auto get_va = lazy<decltype(&g_variant_get_va)>("g_variant_get_va");
    GVariant* value = next_value(iter);
    // At the end of the container the caller's variables are left as they were.
    if (!value) return FALSE;
    va_list ap;
    va_start(ap, format_string);
    get_va(value, format_string, nullptr, &ap);
    va_end(ap);
    // g_variant_iter_next_value returned a reference owned here. Strings and containers unpacked
    // by a copying format belong to the caller and outlive this release.
    g_variant_unref(value);
    return TRUE;
}

namespace {
// Turns the name and value pairs of a variadic call, up to their closing null, into an attribute
// table. The schema tells how to read each value, so the types passed must match it. Afterwards ap
// is used up, and the caller may only end it.
GHashTable* build_attributes(const SecretSchema* schema, va_list ap) {
    static const auto buildv = lazy<decltype(&secret_attributes_buildv)>("secret_attributes_buildv");
    return buildv(schema, ap);
}
// Gives back the reference that build_attributes returned, which frees the table once nobody else
// holds it.
void unref_table(GHashTable* table) {
    static const auto unref = lazy<decltype(&g_hash_table_unref)>("g_hash_table_unref");
    unref(table);
}
}  // namespace

// Reads the attributes into a table, then calls the library's table form. The caller owns the
// returned password and frees it with secret_password_free.
extern "C" gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                              ...) {
    static const auto lookupv = lazy<decltype(&secret_password_lookupv_sync)>("secret_password_lookupv_sync");
    va_list ap;
    va_start(ap, error);
    GHashTable* attributes = build_attributes(schema, ap);
    va_end(ap);
    // No table means the attributes did not fit the schema. Nothing has written to error at this
    // point, so a null result does not imply that error is set.
    if (!attributes) return nullptr;
    gchar* password = lookupv(schema, attributes, cancellable, error);
    unref_table(attributes);
    return password;
}

// Works as the lookup does, but the table form takes the attributes second, ahead of collection,
// label and password, while here they come last.
extern "C" gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                               const gchar* password, GCancellable* cancellable, GError** error, ...) {
    static const auto storev = lazy<decltype(&secret_password_storev_sync)>("secret_password_storev_sync");
    va_list ap;
    va_start(ap, error);
    GHashTable* attributes = build_attributes(schema, ap);
    va_end(ap);
    // FALSE without an error set, as in the lookup.
    if (!attributes) return FALSE;
    const gboolean stored = storev(schema, attributes, collection, label, password, cancellable, error);
    unref_table(attributes);
    return stored;
}

// The same three steps for removal: build the table, call the table form, release the table. The
// result is kept in a variable so that the release can run before the return.
extern "C" gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error,
                                               ...) {
    static const auto clearv = lazy<decltype(&secret_password_clearv_sync)>("secret_password_clearv_sync");
    va_list ap;
    va_start(ap, error);
    GHashTable* attributes = build_attributes(schema, ap);
    va_end(ap);
    if (!attributes) return FALSE;
    const gboolean cleared = clearv(schema, attributes, cancellable, error);
    unref_table(attributes);
    return cleared;
}

#pragma GCC visibility pop
