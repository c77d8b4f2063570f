#include <gtest/gtest.h>

#include "commands/command.hpp"

int main(int argc, char** argv) {
    folionest::commands::enable_test_build();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
