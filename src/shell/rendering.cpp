/*
 * Scans the directory and accepts the first "renderD" entry open for both reading and writing; a
 * missing or unreadable directory counts as no node.
 */
#include "shell/rendering.hpp"

#include <unistd.h>

namespace folionest::shell {

bool has_gpu_render_node(const std::filesystem::path& dri) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

}  // namespace folionest::shell
