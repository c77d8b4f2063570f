#pragma once
// Libraries that only a few commands use (libcurl, libgit2) are opened on the
// first call instead of at process start: with their own dependencies they
// are about fifty shared objects, and loading them cost every command,
// however small, several milliseconds. src/core/lazy_curl.cpp and
// lazy_git2.cpp define the functions this program calls, each forwarding to
// the library's own.
namespace folionest::core {

// The address of `symbol` in the shared library `soname`, which is opened once
// (thread-safe). A missing library or symbol ends the process with a message:
// the package dependencies guarantee both.
void* lazy_symbol(const char* soname, const char* symbol);

}  // namespace folionest::core

// Defines `name` with the header's own signature: forwards to the library.
#define FOLIONEST_LAZY_FUNCTION(soname, ret, name, params, args)                                 \
    extern "C" ret name params {                                                                 \
        static const auto real =                                                                 \
            reinterpret_cast<decltype(&name)>(::folionest::core::lazy_symbol(soname, #name)); \
        return real args;                                                                        \
    }
