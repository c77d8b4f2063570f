// Test driver of the window tests: the app's own shell with the bridge probe.
//   folionest-shell-probe PROBE_FILE [--fail-setup]
#include <cstring>

#include "core/application.hpp"
#include "shell/native/app.hpp"

int main(int argc, char** argv) {
    folionest::shell::native::RunOptions options;
    if (argc > 1) options.probeFile = argv[1];
    options.failSetupHook = argc > 2 && std::strcmp(argv[2], "--fail-setup") == 0;
    folionest::core::enable_test_build();
    int shellArgc = 1;
    return folionest::shell::native::run_application(shellArgc, argv, options);
}
