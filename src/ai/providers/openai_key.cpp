/*
 * Reads and writes the OpenAI API key in the desktop keyring through libsecret, with a text file
 * as the second place to look. Both keyring functions first ask the session bus whether a Secret
 * Service exists, then make the blocking libsecret call under a Deadline that cancels it when time
 * runs out. load_openai_api_key joins the two sources, and the status, save and testing functions
 * all go through it. Saving writes to the keyring only. All calls here block the calling thread.
 */
#include "ai/providers/openai_key.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>
#include <sys/stat.h>

#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"

namespace folionest::providers {

namespace {

using namespace std::chrono_literals;

// A lookup runs on every preferences load, so it must stay short; a save may
// have to wait for the writer to unlock the keyring.
constexpr auto kLookupDeadline = 5s;
constexpr auto kStoreDeadline = 30s;
// Limits the bus connection and each of the two bus queries separately. The check in
// require_secret_service can therefore take about 3 x 2 = 6 seconds at worst, and the deadline of
// the lookup or store starts only after it.
constexpr int kBusCallTimeoutMs = 2000;

const char* const kNoService = "No Secret Service is available on this desktop to keep the OpenAI API key.";
const char* const kTimedOut = "The desktop keyring did not answer in time.";
const char* const kSecretsName = "org.freedesktop.secrets";

const char* const kSchemaName = "com.brynax.folionest.ApiKey";

// Our own entries carry our schema name; `any_entry_schema` matches by the
// attributes alone, so an entry made by another tool (`secret-tool store
// service com.brynax.folionest account openai-api-key`) is found too.
const SecretSchema* own_entry_schema() {
    // Static because callers get a pointer to it. The attribute with the null name ends the list,
    // and the two names must match the "service" and "account" arguments of the lookup and store
    // calls.
    static const SecretSchema schema = {kSchemaName,
                                        SECRET_SCHEMA_NONE,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

const SecretSchema* any_entry_schema() {
    static const SecretSchema schema = {kSchemaName,
                                        SECRET_SCHEMA_DONT_MATCH_NAME,
                                        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// Without a session bus address GLib would try to autolaunch one (and with a
// display, start a daemon): treat that as no service instead.
bool session_bus_configured() {
    // A set address is taken at its word. Otherwise the usual per-user socket must exist:
    // XDG_RUNTIME_DIR "/run/user/1000" means "/run/user/1000/bus", and a plain file of that name
    // does not count.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st{};
    const std::string socket = std::string(runtime) + "/bus";
    return ::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Takes ownership of `error`: the text is copied out before the error is freed, and the caller
// must not touch it again. A null error gives the fallback.
std::string take_message(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// Cancels a libsecret call that outlives its deadline (a prompt nobody can
// answer, a service that never comes up).
class Deadline {
public:
    // The thread starts in the constructor's body, when the mutex, condition and flags it uses are
    // already built. wait_for returns false only if the limit passed with done_ still unset.
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        watchdog_ = std::thread([this, limit] {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, limit, [this] { return done_; })) {
                // Set before the cancel and under the lock, so a caller whose libsecret call fails
                // because of it will read expired() as true.
                expired_ = true;
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    // Setting done_ wakes the watchdog at once, so a quick call does not wait out its limit.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        // The lock must be released by now or the watchdog could not finish. The join comes before
        // the unref because the thread may still be cancelling through cancellable_.
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* cancellable() const { return cancellable_; }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

private:
    // Owned here; cancellable() only lends it, so it must not be used after the Deadline is gone.
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

// Understands two reply shapes: the yes or no of NameHasOwner, and the list from
// ListActivatableNames, which is searched for `name`. A failed call counts as no. A floating
// `args` is consumed by the call, so callers do not free it.
bool bus_name_answers(GDBusConnection* bus, const char* method, GVariant* args, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
    if (!reply) {
        if (error) g_error_free(error);
        return false;
    }
    bool found = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        found = owned;
    } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
        GVariantIter* names = nullptr;
        // With "&s" this points into the reply's own memory: it is not freed, and the reply must
        // outlive the loop.
        const gchar* each = nullptr;
        g_variant_get(reply, "(as)", &names);
        while (!found && g_variant_iter_next(names, "&s", &each)) found = g_strcmp0(each, name) == 0;
        g_variant_iter_free(names);
    }
    g_variant_unref(reply);
    return found;
}

// A quick answer to "is anyone there?" before libsecret, whose calls wait
// for activation and prompts.
std::expected<void, std::string> require_secret_service() {
    if (!session_bus_configured()) return std::unexpected(kNoService);
    GError* error = nullptr;
    // g_bus_get_sync has no timeout argument, so the Deadline supplies one.
    Deadline deadline{std::chrono::milliseconds{kBusCallTimeoutMs}};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    if (!bus) {
        if (error) g_error_free(error);
        return std::unexpected(kNoService);
    }
    // The app outlives a lost session bus by answering "no service".
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    // A service that is not running yet but can be started by the bus is enough, since libsecret's
    // call will then activate it. The second query is made only when the first says no.
    const bool available = bus_name_answers(bus, "NameHasOwner", g_variant_new("(s)", kSecretsName), kSecretsName) ||
                           bus_name_answers(bus, "ListActivatableNames", nullptr, kSecretsName);
    // Drops only our reference; GLib shares the session bus connection within the process.
    g_object_unref(bus);
    if (!available) return std::unexpected(kNoService);
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_openai_key_entry() {
    if (auto ready = require_secret_service(); !ready) return std::unexpected(ready.error());
    // One deadline covers both lookups, so the second has only what the first left of the 5
    // seconds.
    Deadline deadline(kLookupDeadline);
    // The key saved here wins over an entry another tool left beside it.
    for (const SecretSchema* schema : {own_entry_schema(), any_entry_schema()}) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema, deadline.cancellable(), &error, "service",
                                                    kOpenAiKeyService, "account", kOpenAiKeyAccount, nullptr);
        // A null secret without an error means "no such entry", so the error alone decides whether
        // the lookup failed. An error ends the search without trying the second schema.
        if (error) {
            // After a timeout libsecret reports only a cancelled operation, so the flag is what
            // selects the clearer sentence.
            const bool late = deadline.expired();
            std::string message = take_message(error, kNoService);
            if (secret) secret_password_free(secret);
            return std::unexpected(late ? std::string(kTimedOut) : message);
        }
        if (!secret) continue;
        std::string key(secret);
        secret_password_free(secret);  // wipes the copy libsecret held
        return std::optional<std::string>{std::move(key)};
    }
    // The service answered and neither schema matched: a success without a key, distinct from the
    // errors above.
    return std::optional<std::string>{};
}

// Stores under our own schema, the one read_openai_key_entry tries first, so a saved key is found
// ahead of another tool's entry.
std::expected<void, std::string> write_openai_key_entry(const std::string& key) {
    if (auto ready = require_secret_service(); !ready) return std::unexpected(ready.error());
    Deadline deadline(kStoreDeadline);
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(own_entry_schema(), SECRET_COLLECTION_DEFAULT, "Folionest OpenAI API key", key.c_str(),
                                   deadline.cancellable(), &error, "service", kOpenAiKeyService, "account",
                                   kOpenAiKeyAccount, nullptr);
    if (!stored || error) {
        const bool late = deadline.expired();
        std::string message = take_message(error, "The desktop keyring refused the OpenAI API key.");
        return std::unexpected(late ? std::string(kTimedOut) : message);
    }
    return {};
}

std::expected<std::filesystem::path, std::string> openai_api_key_file_path(const core::ApplicationHandle& app) {
    if (app.appConfigDir.empty()) return std::unexpected("unknown path");
    return app.appConfigDir / "openai-api-key.txt";
}

// A keyring error is not reported but treated like a missing entry, so the key file still works on
// a desktop without a Secret Service. An unreadable or blank file gives the same "not configured"
// sentence, while an empty config folder gives "unknown path".
std::expected<std::string, std::string> load_openai_api_key(const core::ApplicationHandle& app) {
    if (auto stored = read_openai_key_entry(); stored && *stored && !core::trim(**stored).empty())
        return std::move(**stored);
    auto path = openai_api_key_file_path(app);
    if (!path) return std::unexpected(path.error());
    auto text = core::read_utf8_file(*path);
    if (!text) return std::unexpected(kOpenAiKeyNotConfigured);
    std::string_view key = core::trim(*text);
    if (key.empty()) return std::unexpected(kOpenAiKeyNotConfigured);
    return std::string(key);
}

bool openai_api_key_status(const core::ApplicationHandle& app) { return load_openai_api_key(app).has_value(); }

std::expected<OpenAiApiKeyStatus, std::string> save_openai_api_key(const core::ApplicationHandle& app,
                                                                   providers::SaveOpenAiApiKeyRequest request) {
    const std::string key(core::trim(request.apiKey));
    if (key.empty()) return std::unexpected("Enter an OpenAI API key before saving.");
    // There is no fallback to the file when the keyring refuses: the save fails with the keyring's
    // message.
    if (auto written = write_openai_key_entry(key); !written) return std::unexpected(written.error());
    // The status is read back through load_openai_api_key instead of assumed, which costs another
    // round of keyring calls.
    return OpenAiApiKeyStatus{openai_api_key_status(app)};
}

OpenAiApiKeyStatus get_openai_api_key_status(const core::ApplicationHandle& app) {
    return OpenAiApiKeyStatus{openai_api_key_status(app)};
}

std::expected<OpenAiApiKeyForTestingResult, std::string> get_openai_api_key_for_testing(
    const core::ApplicationHandle& app) {
    auto key = load_openai_api_key(app);
    // Replaces whatever load_openai_api_key reported, "unknown path" included, with the one
    // sentence.
    if (!key) return std::unexpected(kOpenAiKeyNotConfigured);
    return OpenAiApiKeyForTestingResult{std::move(*key)};
}

}  // namespace folionest::providers
