// Developer tool: runs one command in-process through the app's own dispatch.
//   folionest-invoke [--events] NAME JSON    (JSON "-" reads standard input)
// Prints the encoded result on stdout (exit 0) or the error sentence on stderr (exit 1).
#include <cstdlib>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "commands/dispatch.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"
#include "core/json.hpp"
#include "core/user_folders.hpp"

using namespace folionest;

// Builds one command call from the arguments, dispatches it, then blocks on a future until the
// answer channel delivers a success flag and JSON text. Exit code 2 means nothing was dispatched;
// 1 means the command was unknown or answered with an error. Events go to stderr, so stdout
// carries the result alone.
int main(int argc, char** argv) {
    bool events = false;
    int i = 1;
    if (i < argc && std::string(argv[i]) == "--events") { events = true; ++i; }
    // With "--events NAME JSON" argc is 4 and i is 2, which leaves the required two.
    if (argc - i != 2) {
        std::cerr << "usage: folionest-invoke [--events] NAME JSON|-\n";
        return 2;
    }
    core::enable_test_build();
    std::string name = argv[i];
    std::string text = argv[i + 1];
    if (text == "-") text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());

    commands::CommandCall call;
    call.name = name;
    // Checked on the raw text, so input nested too deeply is refused before any value is built.
    if (core::json_nesting_exceeds(text)) {
        std::cerr << core::kJsonTooDeepMessage << "\n";
        return 2;
    }
    try {
        call.args.value = Json::parse(text);
    } catch (const std::exception& e) {
        std::cerr << "The arguments are not valid JSON: " << e.what() << "\n";
        return 2;
    }
    auto app = std::make_shared<core::ApplicationHandle>();
    app->appConfigDir = core::app_config_dir();
    // Keeps event lines whole if several threads emit; being static, it needs no capture.
    static std::mutex eventMutex;
    app->emit = [events](const std::string& event, const OrderedJson& payload) {
        if (!events) return;
        std::lock_guard lock(eventMutex);
        std::cerr << core::to_compact_json(OrderedJson{{"event", event}, {"payload", payload}}) << "\n";
    };
    call.app = app;

    // Takes one answer only: a second set_value would throw.
    std::promise<std::pair<bool, std::string>> answered;
    auto result = answered.get_future();
    call.answer = core::AnswerChannel([&answered](bool ok, const std::string& json) {
        answered.set_value({ok, json});
    });
    // The call is moved away here, so the message below uses the separate name.
    if (!commands::dispatch_ipc_command(std::move(call))) {
        std::cerr << commands::command_not_found(name) << "\n";
        return 1;
    }
    auto [ok, json] = result.get();
    if (ok) {
        std::cout << json << "\n";
        return 0;
    }
    // An error arrives as a JSON string; parsing it drops the quotes and escapes.
    std::cerr << Json::parse(json).get<std::string>() << "\n";
    return 1;
}
