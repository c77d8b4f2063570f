// The app's window under a private Xvfb: start-up, the page from the table drawn,
// the bridge, menu accelerators pressed as real keys, closing after the page's
// last save, start-up failures, deep links.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "shell/child_process.hpp"
#include "support/temp_dir.hpp"

// Xlib's macros (None, Status, ...) clash with test headers; it comes last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace folionest::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Runs the built app and its probe variant as child processes on a private X server and judges
// them from outside: by the lines the probe writes to a file, the server's window tree,
// screenshots, printed output and exit codes. Most tests start a process, poll until the probe
// reports it is ready, read the window's id from the same file, and then send keys or messages
// over their own X connection. The X server is shared by the suite, while each test has its own
// home folder. Nothing signals the tests directly, so waiting means polling with a time limit.
const std::string kBin = FOLIONEST_BINARY_DIR;

// Gives an empty string for a file that cannot be opened, so a poll may start before the probe has
// created its file.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls every 100 ms. The condition is tried once more after the deadline, so one that came true
// during the last sleep still counts. A slow condition can run past the limit, since the time is
// looked at only between tries.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return done();
}

// Gives the window the keyboard and waits until the server says it has it;
// X delivers the focus change before any key pressed after it.
bool focus_window(Display* d, Window xid) {
    XSetInputFocus(d, xid, RevertToParent, CurrentTime);
    // Sends the request and waits until the server has processed it, so the polling below asks
    // about the new state.
    XSync(d, False);
    return wait_for(
        [&] {
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(d, &focused, &revert);
            return focused == xid;
        },
        5s);
}

// The display belongs to the suite and home_ to the single test, so settings, library and runtime
// files do not carry over from one test to the next.
class ShellWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Looks for a free display from :91 to :139. A socket or a lock file means the number is
        // taken, perhaps by a parallel run.
        for (int n = 91; n < 140; ++n) {
            if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            display_ = ":" + std::to_string(n);
            xvfb_ = new Child(Child::start({"/usr/bin/Xvfb", display_, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}));
            // The socket appearing shows that the server is up. If it does not come within 10
            // seconds, this child is dropped and the next number tried.
            if (wait_for([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10s)) return;
            delete xvfb_;
            xvfb_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        // If no display could be started, the pointer is null and each test fails here with a
        // clear message instead of timing out later.
        ASSERT_NE(xvfb_, nullptr) << "Xvfb did not start";
        fs::create_directories(home_.path() / "run");
        // The runtime folder must be open to its owner alone, as the XDG rules ask.
        fs::permissions(home_.path() / "run", fs::perms::owner_all);
    }
    // Empty XDG folders count as unset, so the app uses its defaults below the test's home. The
    // empty Wayland display and the x11 backend keep the toolkit on the private server. DISPLAY
    // has to stay the first entry, because the start-up failure test overwrites index 0.
    std::vector<std::string> env() const {
        return {"DISPLAY=" + display_, "HOME=" + home_.path().string(), "XDG_RUNTIME_DIR=" + (home_.path() / "run").string(),
                "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "WAYLAND_DISPLAY=", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1"};
    }
    static std::string display_;
    static Child* xvfb_;
    TempDir home_;
};

std::string ShellWindow::display_;
Child* ShellWindow::xvfb_ = nullptr;

// Presses the keys in the given order and releases them in reverse, so modifiers come first in the
// list and are held around the last key. Ctrl, Shift, O gives Ctrl down, Shift down, O down, O up,
// Shift up, Ctrl up. The keys go to whichever window has the focus, so call focus_window() first.
void press(Display* d, std::initializer_list<KeySym> keys) {
    for (KeySym k : keys) XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, *it), False, CurrentTime);
    XFlush(d);
}

}  // namespace

TEST_F(ShellWindow, AppShowsItsWindowAndRegistersItsLinkScheme) {
    Child app = Child::start({kBin + "/folionest"}, env());
    bool shown = wait_for(
        [&] {
            // The window tree is listed afresh on each try, and the quoted title is searched for
            // in the tool's output.
            Child x = Child::start({"/usr/bin/xwininfo", "-root", "-tree", "-display", display_});
            x.wait(5s);
            return x.buffer.find("\"Folionest\"") != std::string::npos;
        },
        30s);
    ASSERT_TRUE(shown) << app.buffer;
    // The scheme handler entry for deep links was written (just after the window showed).
    fs::path entry = home_.path() / ".local/share/applications/folionest.desktop";
    fs::path icon = home_.path() / ".local/share/icons/hicolor/256x256/apps/folionest.png";
    ASSERT_TRUE(wait_for([&] { return fs::exists(entry) && fs::exists(icon); }, 10s));
    std::string desktop = slurp(entry);
    EXPECT_NE(desktop.find("MimeType=x-scheme-handler/folionest;"), std::string::npos);
    // The entry holds the resolved path, so the expected one is made canonical too.
    EXPECT_NE(desktop.find("Exec=\"" + fs::canonical(kBin + "/folionest").string() + "\" %u"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=folionest\n"), std::string::npos) << desktop;
    EXPECT_GT(fs::file_size(icon), 500u);
    // A second launch without a link hands over and ends.
    Child second = Child::start({kBin + "/folionest"}, env());
    EXPECT_EQ(second.wait(30s), 0) << second.buffer;
    // A wait of no time that returns -1 means the process has not ended.
    EXPECT_EQ(app.wait(0ms), -1);  // the first one still runs
}

TEST_F(ShellWindow, StartPageIsDrawnBridgeAnswersAndAcceleratorsReachThePage) {
    fs::path probe = home_.path() / "probe.txt";
    Child app = Child::start({kBin + "/folionest-shell-probe", probe.string()}, env());
    ASSERT_TRUE(wait_for([&] { return slurp(probe).find("ready Folionest") != std::string::npos; }, 60s))
        << slurp(probe) << app.buffer;
    // The page itself is drawn, not an error page: its start heading is laid out in the view.
    ASSERT_TRUE(wait_for([&] { return slurp(probe).find("drawn") != std::string::npos; }, 30s)) << slurp(probe);
    // The wait above accepts whatever text was drawn, so a wrong page fails here at once and shows
    // what it says.
    ASSERT_NE(slurp(probe).find("drawn Create or import"), std::string::npos) << slurp(probe);
    std::string lines = slurp(probe);
    // "window " is 7 characters long, and the number is read up to the first character that is not
    // a digit: "window 2097155" gives 2097155.
    Window xid = std::stoul(lines.substr(lines.find("window ") + 7));
    // Painting follows layout: the screenshot is taken again until it shows the page's pictures,
    // not just its background.
    fs::path shot = kBin + "/shell-window.png";
    bool painted = wait_for(
        [&] {
            // Without this, a failed capture could leave the previous try's picture to be judged.
            fs::remove(shot);
            Child import = Child::start({"/usr/bin/import", "-display", display_, "-window", std::to_string(xid), shot.string()});
            if (import.wait(30s) != 0) return false;
            Child colours = Child::start({"/usr/bin/identify", "-format", "%k", shot.string()});
            colours.wait(30s);
            // The %k format prints the number of distinct colours. A bare background has few; more
            // than 1000 means pictures are on the page.
            return std::atoi(colours.buffer.c_str()) > 1000;
        },
        20s);
    EXPECT_TRUE(painted) << "build/shell-window.png shows no page";
    // Read again, as the probe may have written more lines since the id was taken.
    lines = slurp(probe);
    // The page came from the table, and each kind of call was answered.
    EXPECT_NE(lines.find("loaded folionest-app://localhost/index.html"), std::string::npos) << lines;
    EXPECT_NE(lines.find("version ok \"26.5.11-2\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("command ok \""), std::string::npos) << lines;
    EXPECT_NE(lines.find("examples/the-long-silence\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("unknown err \"Command no_such_command_here not found\""), std::string::npos);
    EXPECT_NE(lines.find("refused err \"plugin:window|close not allowed."), std::string::npos);
    EXPECT_NE(lines.find("open_path err \"Not allowed to open path /etc/passwd\""), std::string::npos);
    // Help has no entries, so the bar leaves it off.
    EXPECT_NE(lines.find("menus File Edit View Window\n"), std::string::npos) << lines;

    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(focus_window(d, xid));
    // Three chords share the letter O and differ only in their modifiers, so each has to reach its
    // own menu item. If Ctrl+Shift+O also set off the plain Ctrl+O item, the count of events below
    // would exceed 4.
    press(d, {XK_Control_L, XK_Shift_L, XK_o});
    press(d, {XK_Control_L, XK_Alt_L, XK_o});
    press(d, {XK_Control_L, XK_o});
    press(d, {XK_Control_L, XK_r});
    press(d, {XK_Control_L, XK_c});  // a standard item: no event
    XCloseDisplay(d);
    // Ctrl+R is the last chord that should give an event, so its arrival is the sign to look at
    // the others.
    bool arrived = wait_for([&] { return slurp(probe).find("event folionest:rebuild-index null") != std::string::npos; }, 20s);
    lines = slurp(probe);
    ASSERT_TRUE(arrived) << lines;
    auto pos = [&](const std::string& s) { return lines.find(s); };
    EXPECT_NE(pos("event folionest:import-book-archive null"), std::string::npos);
    EXPECT_NE(pos("event folionest:open-previous null"), std::string::npos);
    EXPECT_NE(pos("event folionest:open-book null"), std::string::npos);
    EXPECT_LT(pos("event folionest:import-book-archive"), pos("event folionest:open-previous"));
    EXPECT_LT(pos("event folionest:open-previous"), pos("event folionest:open-book"));
    std::size_t events = 0;
    // The newline in the search text counts only lines that begin with "event ", not the word
    // inside another line.
    for (auto p = lines.find("\nevent "); p != std::string::npos; p = lines.find("\nevent ", p + 1)) ++events;
    EXPECT_EQ(events, 4u) << lines;  // each once, and nothing for Copy
}

TEST_F(ShellWindow, StartUpFailuresExitWith101AndTheirMessage) {
    auto noDisplay = env();
    // Replaces the first entry of env() with an empty display, so the app has nowhere to open its
    // window.
    noDisplay[0] = "DISPLAY=";
    Child headless = Child::start({kBin + "/folionest"}, noDisplay);
    EXPECT_EQ(headless.wait(30s), 101);
    EXPECT_NE(headless.buffer.find("An error occurred while running the application: cannot open the display"),
              std::string::npos)
        << headless.buffer;

    // The display is valid here, so the failure comes from the setup hook. The probe file must be
    // given even though the test does not read it, because the flag is looked for in the second
    // argument.
    Child setup = Child::start({kBin + "/folionest-shell-probe", (home_.path() / "p.txt").string(), "--fail-setup"}, env());
    EXPECT_EQ(setup.wait(30s), 101);
    EXPECT_NE(setup.buffer.find("Failed to setup app: error encountered during setup hook: the menu could not be built"),
              std::string::npos)
        << setup.buffer;
}

TEST_F(ShellWindow, ALaterDeepLinkGoesToTheRunningInstance) {
    fs::path probe = home_.path() / "probe.txt";
    Child first = Child::start({kBin + "/folionest-shell-probe", probe.string()}, env());
    ASSERT_TRUE(wait_for([&] { return slurp(probe).find("ready Folionest") != std::string::npos; }, 60s)) << first.buffer;
    // This is the plain app, not the probe, but it has the same home, runtime folder and display,
    // so it finds the running probe, passes on the link and exits with 0.
    Child second = Child::start({kBin + "/folionest", "folionest://auth/confirm?code=abc"}, env());
    EXPECT_EQ(second.wait(30s), 0) << second.buffer;
    EXPECT_TRUE(wait_for([&] { return slurp(probe).find("emit deep-link://new-url") != std::string::npos; }, 10s))
        << slurp(probe);
}

TEST_F(ShellWindow, PageSizeEditingKeysAndLocalFilesInFramesAndFetch) {
    fs::path probe = home_.path() / "probe.txt";
    // Inside the library folder: the scheme serves only books, the library and the app's own folder.
    fs::path asset = home_.path() / "Documents" / "Folionest" / "a book" / "frame page.html";
    fs::create_directories(asset.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the app starts. The page in it reports back to its parent frame, which shows that it
    // was loaded and its script run.
    std::ofstream(asset) << "<script>parent.postMessage('asset-loaded', '*')</script>";
    auto e = env();
    e.push_back("FOLIONEST_PROBE_ASSET=" + asset.string());
    Child app = Child::start({kBin + "/folionest-shell-probe", probe.string()}, e);
    ASSERT_TRUE(wait_for([&] { return slurp(probe).find("ready Folionest") != std::string::npos; }, 60s))
        << slurp(probe) << app.buffer;
    std::string lines = slurp(probe);
    EXPECT_NE(lines.find("size 1280x820"), std::string::npos) << lines;  // the page's view, not the window
    EXPECT_TRUE(wait_for([&] { return slurp(probe).find("frame asset-loaded") != std::string::npos; }, 10s))
        << slurp(probe);
    // The size reported for the fetch must be the whole file: 56 bytes, so "fetch ok 56".
    EXPECT_NE(slurp(probe).find("fetch ok " + std::to_string(fs::file_size(asset))), std::string::npos) << slurp(probe);

    auto at = lines.find("window ");
    ASSERT_NE(at, std::string::npos);
    Window xid = std::stoul(lines.substr(at + 7));
    Display* d = XOpenDisplay(display_.c_str());
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(focus_window(d, xid));
    // Ctrl+A comes last of the five, so its line marks the end of this group in the probe's file.
    // The page itself must see these keys, even though menu items may use them too.
    for (KeySym k : {XK_z, XK_x, XK_c, XK_v, XK_a}) press(d, {XK_Control_L, k});
    press(d, {XK_Control_L, XK_Shift_L, XK_z});
    XCloseDisplay(d);
    ASSERT_TRUE(wait_for([&] { return slurp(probe).find("key ctrl+a") != std::string::npos; }, 10s)) << slurp(probe);
    lines = slurp(probe);
    for (const char* key : {"key ctrl+z", "key ctrl+x", "key ctrl+c", "key ctrl+v", "key ctrl+a"})
        EXPECT_NE(lines.find(key), std::string::npos) << key << "\n" << lines;
    // Ctrl+Shift+Z is also logged as "key ctrl+z". Searching from the Ctrl+A line skips the first
    // Ctrl+Z, so only the later press can match.
    EXPECT_TRUE(wait_for([&] { return slurp(probe).find("key ctrl+z", slurp(probe).find("key ctrl+a")) != std::string::npos; },
                         5s))
        << "Ctrl+Shift+Z (Redo)\n" << slurp(probe);

    // A second launch without a link brings this window forward.
    Child second = Child::start({kBin + "/folionest"}, env());
    EXPECT_EQ(second.wait(30s), 0) << second.buffer;
    EXPECT_TRUE(wait_for([&] { return slurp(probe).find("focus 0") != std::string::npos; }, 10s)) << slurp(probe);
}

// Closes the window in several ways and checks the order in the probe's file: the close is
// requested, the page answers, the window goes. A page that never answers may delay the end only
// for a limited time.
TEST_F(ShellWindow, EveryCloseWaitsForThePageWithinALimit) {
    auto closeButton = [](Display* d, Window xid, pid_t) {
        // What a window manager sends for the title bar's close button.
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = xid;
        ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        // Format 32 means the data is read as the longs in data.l; the first names the protocol,
        // the second carries the time.
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        // With no event mask, the server delivers the event to the client that created the window,
        // whatever events it has selected.
        XSendEvent(d, xid, False, NoEventMask, &ev);
        XFlush(d);
    };
    struct Case {
        const char* name;
        const char* page;  // how the page answers
        // Takes the window and the process id alike, so that messages, keys and signals fit one
        // table; each entry uses what it needs.
        std::function<void(Display*, Window, pid_t)> close;
    };
    const Case cases[] = {
        {"close button", "flush", closeButton},
        {"Ctrl+W (Close Window)", "flush",
         [](Display* d, Window xid, pid_t) {
             EXPECT_TRUE(focus_window(d, xid));
             press(d, {XK_Control_L, XK_w});
         }},
        {"SIGTERM (the session ends)", "flush", [](Display*, Window, pid_t pid) { ::kill(pid, SIGTERM); }},
        {"close button, page never answers", "hang", closeButton},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path probe = home_.path() / (std::string("close-") + c.page + ".txt");
        // The three "flush" cases share close-flush.txt. A file left from the case before would
        // already say ready and give the id of a window that is gone.
        fs::remove(probe);
        auto e = env();
        // Tells the probe how its page should behave when asked to close.
        e.push_back(std::string("FOLIONEST_PROBE_CLOSE=") + c.page);
        Child app = Child::start({kBin + "/folionest-shell-probe", probe.string()}, e);
        ASSERT_TRUE(wait_for([&] { return slurp(probe).find("ready Folionest") != std::string::npos; }, 60s))
            << slurp(probe) << app.buffer;
        std::string lines = slurp(probe);
        Window xid = std::stoul(lines.substr(lines.find("window ") + 7));
        Display* d = XOpenDisplay(display_.c_str());
        ASSERT_NE(d, nullptr);
        // Taken before the request, so the measured time covers the whole wait for the page.
        auto asked = std::chrono::steady_clock::now();
        c.close(d, xid, app.pid);
        XCloseDisplay(d);
        // An exit code of 0 is expected for the signal as well: the app closes in order instead of
        // being killed by it.
        EXPECT_EQ(app.wait(20s), 0) << app.buffer;
        auto took = std::chrono::steady_clock::now() - asked;
        lines = slurp(probe);
        auto requested = lines.find("close requested"), flushed = lines.find("flushed"), closing = lines.find("closing");
        ASSERT_NE(requested, std::string::npos) << lines;
        ASSERT_NE(closing, std::string::npos) << lines;
        if (std::string_view(c.page) == "flush") {
            ASSERT_NE(flushed, std::string::npos) << lines;
            EXPECT_LT(requested, flushed);
            EXPECT_LT(flushed, closing) << "the window went before the page's answer";
        } else {
            EXPECT_EQ(flushed, std::string::npos) << lines;
            // The lower bound shows that the app did give the page time, the upper one that it
            // stopped waiting by itself.
            EXPECT_GE(took, 2500ms) << "the limit";
            EXPECT_LT(took, 10s) << "a hung page kept the window open";
        }
    }
}
