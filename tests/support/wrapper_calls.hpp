#pragma once
// Calls one command's wrapper straight from the table, without the dispatch
// thread, and hands back its outcome for the test to read.
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "core/answer.hpp"

namespace folionest::testing {

inline core::CommandOutcome call_wrapper(std::string_view name, Json args) {
    auto wrapper = commands::find_wrapper(name);
    EXPECT_NE(wrapper, nullptr) << name;
    if (!wrapper) return std::unexpected(std::string("no wrapper"));
    commands::CommandCall c;
    c.name = std::string(name);
    c.args.value = std::move(args);
    return wrapper(c);
}

}  // namespace folionest::testing
