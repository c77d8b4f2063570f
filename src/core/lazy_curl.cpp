// libcurl, opened on first use (see core/lazy_library.hpp).
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "core/lazy_library.hpp"

// The soname names the library's binary interface, so it must suit the curl headers used above.
#define FOLIONEST_CURL "libcurl.so.4"

// Each entry gives the library, return type, function name, parameter list and the argument names
// alone. The parentheses keep the commas of a list within one macro argument. Both lists must
// agree in order and number.
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLcode, curl_global_init, (long flags), (flags))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURL*, curl_easy_init, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLcode, curl_easy_perform, (CURL * curl), (curl))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, void, curl_easy_cleanup, (CURL * curl), (curl))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, const char*, curl_easy_strerror, (CURLcode code), (code))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, curl_slist*, curl_slist_append, (curl_slist * list, const char* data),
                        (list, data))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, void, curl_slist_free_all, (curl_slist * list), (list))
// The multi interface: a transfer watched for silence between its bytes.
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLM*, curl_multi_init, (void), ())
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMcode, curl_multi_add_handle, (CURLM * multi, CURL* curl), (multi, curl))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMcode, curl_multi_remove_handle, (CURLM * multi, CURL* curl),
                        (multi, curl))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMcode, curl_multi_perform, (CURLM * multi, int* running),
                        (multi, running))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMcode, curl_multi_poll,
                        (CURLM * multi, struct curl_waitfd* fds, unsigned int count, int timeoutMs, int* ready),
                        (multi, fds, count, timeoutMs, ready))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMsg*, curl_multi_info_read, (CURLM * multi, int* left), (multi, left))
FOLIONEST_LAZY_FUNCTION(FOLIONEST_CURL, CURLMcode, curl_multi_cleanup, (CURLM * multi), (multi))

// The variadic pair: an option's number says the type of its one argument
// (long, object or function pointer, curl_off_t, blob).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    // A static local: the symbol is looked up on the first call only, and C++ makes concurrent
    // first calls wait for it. Its type comes from the header's declaration, so the call through
    // it stays variadic.
    static const auto real =
        reinterpret_cast<decltype(&curl_easy_setopt)>(folionest::core::lazy_symbol(FOLIONEST_CURL, "curl_easy_setopt"));
    va_list ap;
    va_start(ap, option);
    CURLcode code;
    // Option numbers are grouped by argument type in ascending ranges, so the order of these tests
    // matters: each relies on the lower ranges being gone. CURLOPT_URL lies in the object range
    // and is read as a pointer. The caller must pass exactly the type read here, for example a
    // long and not an int for a numeric option.
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        code = real(curl, option, va_arg(ap, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        code = real(curl, option, va_arg(ap, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        code = real(curl, option, va_arg(ap, void (*)()));
    } else if (option < CURLOPTTYPE_BLOB) {
        code = real(curl, option, va_arg(ap, curl_off_t));
    } else {
        // Blob options take a pointer to a curl_blob structure, so they are forwarded like object
        // pointers.
        code = real(curl, option, va_arg(ap, void*));
    }
    va_end(ap);
    return code;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static const auto real =
        reinterpret_cast<decltype(&curl_easy_getinfo)>(folionest::core::lazy_symbol(FOLIONEST_CURL, "curl_easy_getinfo"));
    va_list ap;
    va_start(ap, info);
    // The kind of result (string, long, double, list) does not matter here, since libcurl itself
    // interprets the pointer according to `info`.
    void* out = va_arg(ap, void*);  // every query writes through one pointer
    va_end(ap);
    return real(curl, info, out);
}
