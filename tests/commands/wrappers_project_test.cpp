/*
 * Sends commands payloads of unusual shape and checks which are accepted and how the others are
 * refused: raw bytes, a bare list, and records with a key missing, of the wrong type or too short.
 * Bytes calls are put together by hand in answer_bytes, while the rest go through call_command,
 * and the first test holds the two routes against each other.
 */
#include <gtest/gtest.h>

#include "core/answer.hpp"
#include "core/application.hpp"
#include "project/library_fixture.hpp"

namespace folionest::commands {
namespace {

using folionest::testing::call_command;
using folionest::testing::LibraryHome;

// The reply arrives through the channel's callback, which must have run before run_command
// returns, because the text is parsed right after. ok is written only by that callback, so callers
// start it at the opposite of what they expect and a reply that never came cannot pass.
Json answer_bytes(const std::string& name, bool& ok) {
    std::string text;
    CommandCall call;
    call.name = name;
    call.args.isBytes = true;
    call.app = std::make_shared<core::ApplicationHandle>();
    call.answer = core::AnswerChannel([&](bool good, const std::string& t) { ok = good; text = t; });
    run_command(call);
    return Json::parse(text);
}

TEST(ProjectWrappers, ArgumentlessCommandsAcceptAnyPayload) {
    LibraryHome home;
    for (const char* name : {"list_trashed_projects", "empty_wastebasket", "default_sample_project_path"}) {
        bool ok = false;
        const Json bytes = answer_bytes(name, ok);
        EXPECT_TRUE(ok) << name;
        // The list is ignored just as the bytes were, so both calls must give the same answer.
        EXPECT_EQ(call_command(name, Json::array({1, 2})).json(), bytes) << name;
    }
    bool ok = true;
    const Json rejected = answer_bytes("list_library_projects", ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(rejected, "invalid args `parentPath` for command `list_library_projects`: command list_library_projects "
                        "expected a value for key parentPath but the IPC call used a bytes payload");
}

TEST(ProjectWrappers, RecordFormsAndMissingKeys) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const std::string tale = (home.library() / "tale").string();
    // Without seriesPath the book goes to the default library, where it already is.
    auto moved = call_command("move_book_project", {{"request", {{"bookPath", tale}}}});
    ASSERT_TRUE(moved.ok) << moved.text;
    EXPECT_EQ(moved.json()["book"]["path"], tale);
    EXPECT_EQ(call_command("validate_folionest_book_project", Json::object()).error(),
              "invalid args `projectPath` for command `validate_folionest_book_project`: command "
              "validate_folionest_book_project missing required key projectPath");
    auto shelf = call_command("set_shelf_project", {{"request", {{"projectPath", tale}, {"shelved", "yes"}}}});
    EXPECT_NE(shelf.error().find("invalid type: "), std::string::npos) << shelf.error();
    // The array form is read by position, and one item is too few for a record that also needs its
    // files.
    auto trash = call_command("move_to_project_trash", {{"request", Json::array({tale})}});
    EXPECT_NE(trash.error().find("invalid length "), std::string::npos) << trash.error();
}

}  // namespace
}  // namespace folionest::commands
