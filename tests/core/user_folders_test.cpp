/*
 * Checks how the home folder is found from environment variables and how a leading tilde is
 * expanded with it. The first test moves through the variables in order of precedence, removing
 * one before trying the next.
 */
#include "core/user_folders.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

using namespace folionest::core;
using folionest::testing::ScopedHome;
using folionest::testing::ScopedUnsetEnv;
using folionest::testing::TempDir;

TEST(HomeFolder, FirstSetVariableDecidesAndMustExist) {
    ScopedUnsetEnv env({"HOME", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"});
    TempDir dir;
    ::setenv("HOME", (dir.path() / "missing").c_str(), 1);
    ::setenv("USERPROFILE", dir.path().c_str(), 1);
    // HOME is set but its folder is missing, so the search ends there, although USERPROFILE names
    // a folder that exists.
    EXPECT_FALSE(find_home_folder());
    EXPECT_EQ(expand_home_prefix("~"), fs::path("~"));

    ::unsetenv("HOME");
    EXPECT_EQ(find_home_folder(), dir.path());

    ::unsetenv("USERPROFILE");
    const std::string whole = dir.path().string();
    // The slash stays with the second half, so joining the two variables restores the whole path.
    const std::size_t split = whole.rfind('/');
    ::setenv("HOMEDRIVE", whole.substr(0, split).c_str(), 1);
    ::setenv("HOMEPATH", whole.substr(split).c_str(), 1);
    EXPECT_EQ(find_home_folder(), dir.path());
    ::unsetenv("HOMEPATH");
    EXPECT_FALSE(find_home_folder());
}

TEST(HomeFolder, ExpandsOnlyTildeAndTildeSlash) {
    ScopedHome home;
    EXPECT_EQ(expand_home_prefix("~"), home.path());
    EXPECT_EQ(expand_home_prefix("~/Books/Winter"), home.path() / "Books/Winter");
    // A tilde followed by a name is left as it stands.
    EXPECT_EQ(expand_home_prefix("~anna/x"), fs::path("~anna/x"));
    EXPECT_EQ(expand_home_prefix("~\\x"), fs::path("~\\x"));
    EXPECT_EQ(app_config_dir(), home.path() / ".config" / "com.brynax.folionest");
}
