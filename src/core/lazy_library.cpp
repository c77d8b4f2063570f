/*
 * Opens shared libraries on demand and finds functions in them. One process-wide table maps each
 * library name to its handle, and nothing closes a handle, so addresses already given out stay
 * valid until exit.
 */
#include "core/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace folionest::core {

void* lazy_symbol(const char* soname, const char* symbol) {
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> handles;
    void* handle = nullptr;
    {
        std::lock_guard lock(mutex);
        // A name seen for the first time gets a null entry, which marks a library not opened yet.
        auto& slot = handles[soname];
        if (!slot) slot = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        handle = slot;
    }
    if (!handle) {
        std::fprintf(stderr, "folionest: cannot load %s: %s\n", soname, ::dlerror());
        std::abort();
    }
    void* address = ::dlsym(handle, symbol);
    if (!address) {
        std::fprintf(stderr, "folionest: %s has no %s\n", soname, symbol);
        std::abort();
    }
    return address;
}

}  // namespace folionest::core
