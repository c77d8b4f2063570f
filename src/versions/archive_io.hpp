#pragma once
// Small file-descriptor helpers the archive export and import share.
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "core/saturating.hpp"
#include "core/system_text.hpp"


namespace folionest::versions {

inline std::string errno_text(int err) {
    return core::io_error_text(std::error_code(err, std::system_category()));
}

// Byte totals stop at the largest value instead of wrapping.
using core::saturating_add;

// Closes the descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace folionest::versions
