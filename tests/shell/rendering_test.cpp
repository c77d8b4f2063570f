// Whether the window's page has a GPU to paint with: a render node in /dev/dri.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/rendering.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

TEST(Rendering, OnlyARenderNodeCountsAsAGpu) {
    folionest::testing::TempDir dri;
    // No folder, an empty one, and one with the display's card alone (as under a virtual display).
    EXPECT_FALSE(folionest::shell::has_gpu_render_node(dri.path() / "missing"));
    EXPECT_FALSE(folionest::shell::has_gpu_render_node(dri.path()));
    std::ofstream(dri.path() / "card0").put('\n');
    fs::create_directory(dri.path() / "by-path");
    EXPECT_FALSE(folionest::shell::has_gpu_render_node(dri.path()));
    std::ofstream(dri.path() / "renderD128").put('\n');
    EXPECT_TRUE(folionest::shell::has_gpu_render_node(dri.path()));
}
