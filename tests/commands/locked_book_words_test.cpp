// Writing commands on a book its permissions keep the writer from changing,
// and saves aimed at what is no file: every answer in the app's words.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "project/library_fixture.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace folionest {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::call_command;
using testing::LibraryHome;
using testing::write_file;

// Checks the wording of errors when the file system itself stands in the way. The first test opens
// a book for reading by everyone, then runs eight writing commands as a user who may not change
// it, and expects the app's own permission sentence from each. The second saves a document onto a
// folder and onto a socket, and expects a sentence fitted to each obstacle. Both build a real book
// through LibraryHome and send real commands.
TEST(LockedBookWords, WritingCommandsOnAPermissionLockedBookAnswerInTheAppsWords) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    write_file(book / "manuscript" / "chapter-1.md", "---\ntitle: One\n---\nThe sea.\n");
    write_file(book / "notes" / "n.md", "note\n");
    // Everyone may read the book; only its owner (root) may change it.
    for (fs::path p = book; !p.empty() && p != p.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    // The loop above covers the book and its parent folders, without which the other user could
    // not even reach it. This one covers what is inside.
    for (const auto& entry : fs::recursive_directory_iterator(book))
        fs::permissions(entry.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    const std::string path = book.string();
    const struct {
        const char* name;
        Json request;
    } calls[] = {
        {"save_markdown_document", {{"projectPath", path}, {"relativePath", "manuscript/chapter-1.md"}, {"markdown", "x\n"}}},
        {"save_markdown_document", {{"projectPath", path}, {"relativePath", "notes/new.md"}, {"markdown", "x\n"}}},
        {"create_manuscript_unit", {{"projectPath", path}, {"unitType", "chapter"}}},
        {"rename_manuscript_entry", {{"projectPath", path}, {"relativePath", "manuscript/chapter-1.md"}, {"title", "Two"}}},
        {"trash_manuscript_entry", {{"projectPath", path}, {"relativePath", "manuscript/chapter-1.md"}}},
        {"move_to_project_trash", {{"projectPath", path}, {"files", {"notes/n.md"}}}},
        {"save_book_layout_settings", {{"projectPath", path}, {"settings", Json::object()}}},
        {"create_project_note", {{"projectPath", path}, {"section", "Notes"}}},
    };
    // The calls run under the other user and the body returns one line of text per call, so the
    // checks are made on that text afterwards.
    auto answer = testing::run_as_nobody([&] {
        std::string out;
        for (const auto& call : calls) {
            const Answer a = call_command(call.name, {{"request", call.request}});
            // The word "done" marks a call that succeeded, which the check below does not allow.
            out += std::string(call.name) + ": " + (a.ok ? std::string("done") : a.error()) + "\n";
        }
        return out;
    });
    // No result means the user could not be switched, so the test is skipped and not failed.
    if (!answer) GTEST_SKIP() << "cannot run as another user";
    EXPECT_EQ(answer->find("os error"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("done"), std::string::npos) << *answer;
    std::size_t said = 0;
    // Counts the sentence's occurrences, starting one character past the last hit. Eight calls
    // must give eight, so one call answering in other words is noticed.
    for (std::size_t at = answer->find("do not let Folionest read or change it"); at != std::string::npos;
         at = answer->find("do not let Folionest read or change it", at + 1))
        ++said;
    EXPECT_EQ(said, std::size(calls)) << *answer;
}

TEST(LockedBookWords, ASaveAimedAtAFolderOrASocketAnswersTheAppsSentence) {
    LibraryHome home;
    ASSERT_TRUE(home.create_book("tale", "Tale").ok);
    const fs::path book = home.library() / "tale";
    // A folder whose name ends in .md, so the path looks like a document and only the kind of
    // entry is wrong.
    fs::create_directories(book / "manuscript" / "folder.md");
    const fs::path socket_path = book / "manuscript" / "sock.md";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path is a small fixed array. Strictly smaller leaves room for the closing zero that
    // strcpy adds, so this has to come before the copy.
    ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socket_path.c_str());
    // Binding is what creates the socket's entry in the folder; nothing needs to listen on it.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    const auto save = [&](const char* relative) {
        return call_command("save_markdown_document",
                            {{"request", {{"projectPath", book.string()}, {"relativePath", relative}, {"markdown", "x\n"}}}});
    };
    EXPECT_EQ(save("manuscript/folder.md").error(),
              "There is a folder at manuscript/folder.md, so the document was not saved there. Choose another name "
              "and try again.");
    // This sentence gives the full path, while the one for a folder gives the path within the
    // book.
    EXPECT_EQ(save("manuscript/sock.md").error(),
              socket_path.string() + " is not an ordinary file (another program put a pipe or a device there), so "
                                     "Folionest will not open or replace it. Remove it or put the file back, and try again.");
    ::close(fd);
}

}  // namespace
}  // namespace folionest
