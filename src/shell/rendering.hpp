#pragma once
// How the window's web page is painted on this machine.
#include <filesystem>

namespace folionest::shell {

// Whether `dri` holds a GPU render node this user may open ("renderD128").
// Without one the page's GL runs on the software rasterizer, where painting
// through it costs several times the frame and keeps its buffers besides.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace folionest::shell
