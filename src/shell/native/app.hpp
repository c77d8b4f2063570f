#pragma once
#include <string>

namespace folionest::shell::native {

struct RunOptions {
    // Developer probe (test driver only): a file that receives one line per
    // bridge milestone, and a page script reporting through it.
    std::string probeFile;
    bool failSetupHook = false;
    // Started with --automation: a WebDriver session may drive the main view.
    // Never allowed otherwise.
    bool automation = false;
};

// Starts the application and runs its event loop; the process's exit status.
int run_application(int argc, char** argv, const RunOptions& options = {});

}  // namespace folionest::shell::native
