// Folionest: the desktop application.
#include <algorithm>
#include <string_view>

#include "shell/native/app.hpp"

// Turns the command line into run options, then hands over to the native shell, whose return value
// becomes the exit code.
int main(int argc, char** argv) {
    folionest::shell::native::RunOptions options;
    options.automation =
        std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::string_view(arg) == "--automation"; });
    return folionest::shell::native::run_application(argc, argv, options);
}
