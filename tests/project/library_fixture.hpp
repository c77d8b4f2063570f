#pragma once
// Runs project commands through the real dispatch in a temporary HOME.
#include <regex>
#include <string>

#include "commands/dispatch.hpp"
#include "core/answer.hpp"
#include "core/application.hpp"
#include "support/temp_dir.hpp"

namespace folionest::testing {

struct Answer {
    bool ok = false;
    std::string text;  // JSON text of the result, or of the error sentence
    Json json() const { return Json::parse(text); }
    std::string error() const { return ok ? std::string() : Json::parse(text).get<std::string>(); }
};

inline Answer call_command(const std::string& name, const Json& args, const core::ApplicationHandle& app = {}) {
    Answer answer;
    commands::CommandCall call;
    call.name = name;
    call.args.value = args;
    call.app = std::make_shared<core::ApplicationHandle>(app);
    call.answer = core::AnswerChannel([&answer](bool ok, const std::string& text) {
        answer.ok = ok;
        answer.text = text;
    });
    commands::run_command(call);
    return answer;
}

// A temporary HOME with Documents/Folionest as the default library.
struct LibraryHome {
    ScopedHome home;
    std::filesystem::path library() const { return home.path() / "Documents" / "Folionest"; }
    LibraryHome() { std::filesystem::create_directories(library()); }

    Answer create_book(const std::string& folder, const std::string& title, const std::string& structure = "blank",
                       const std::filesystem::path& parent = {}) const {
        const auto path = (parent.empty() ? library() : parent) / folder;
        return call_command("create_book_project",
                            {{"request", {{"title", title}, {"bookType", "fiction"}, {"structure", structure},
                                          {"projectPath", path.string()}}}});
    }
};

// Replaces the random and clock-made values of a created file with fixed marks.
inline std::string stable_text(const std::string& text) {
    static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    static const std::regex unix_stamp("unix:[0-9]+");
    return std::regex_replace(std::regex_replace(text, uuid, "UUID"), unix_stamp, "unix:T");
}

}  // namespace folionest::testing
