// One libFuzzer binary for the readers of outside input; `--target=NAME`
// (taken off the command line before libFuzzer reads it) chooses which.
// A reader may refuse an input; it must never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "commands/arguments.hpp"
#include "project/front_matter.hpp"
#include "research/bibliography.hpp"
#include "research/requests.hpp"

namespace {

using namespace folionest;

void front_matter(std::string_view text) {
    (void)project::parse_front_matter(text);
    const auto entries = project::front_matter_entries(text);
    (void)project::front_matter_value(entries, "title");
    (void)project::front_matter_list(entries, "tags");
    (void)project::front_matter_body_start(text);
    (void)project::set_front_matter_field(text, "title", text.substr(0, 40));
}

// The same bytes go to all three parsers whatever format they resemble, so each also meets input
// shaped for the others.
void bibliography(std::string_view text) {
    (void)research::parse_bibtex_sources(text);
    (void)research::parse_ris_sources(text);
    (void)research::parse_csl_json_sources(text);
}

void arguments(std::string_view text) {
    // With exceptions turned off, text that is not JSON gives a discarded value; returning then
    // means the argument readers see only valid JSON.
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    // One value stands under both names, so the record readers and the string reader meet it
    // whatever its type.
    const commands::CallArgs args{Json{{"request", value}, {"projectPath", value}}, false};
    (void)commands::read_record_arg<research::ListResearchItemsRequest>("list_research_items", "request", args);
    (void)commands::read_record_arg<research::SaveResearchItemRequest>("save_research_item", "request", args);
    (void)commands::read_record_arg<research::ImportResearchSourcesRequest>("import_research_sources", "request", args);
    (void)commands::read_optional_string_arg("open_project", "projectPath", args);
}

using Reader = void (*)(std::string_view);
// Set by LLVMFuzzerInitialize, which libFuzzer calls before the first input, so
// LLVMFuzzerTestOneInput can call through it directly.
Reader reader = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (!arg.starts_with("--target=")) continue;
        // Nine is the length of the prefix: --target=arguments leaves arguments. An unknown name
        // gives a null reader and ends in the usage message.
        const std::string_view name = arg.substr(9);
        reader = name == "front_matter"   ? front_matter
                 : name == "bibliography" ? bibliography
                 : name == "arguments"    ? arguments
                                          : nullptr;
        // Moves the later arguments down one place: {fuzz, --target=arguments, seeds} becomes
        // {fuzz, seeds} and argc falls from 3 to 2.
        for (int j = i; j + 1 < *argc; ++j) (*argv)[j] = (*argv)[j + 1];
        --*argc;
        break;
    }
    if (!reader) {
        std::fprintf(stderr, "Choose a reader: --target=front_matter|bibliography|arguments\n");
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The view borrows libFuzzer's buffer for this call; size alone marks its end, as no
    // terminating zero is promised.
    reader(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
