#include <gtest/gtest.h>

#include "core/application.hpp"

int main(int argc, char** argv) {
    folionest::core::enable_test_build();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
