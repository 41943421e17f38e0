// The parts of the portal source that need no desktop: the pixel layouts of a video stream
// and the restore token kept between runs. The source itself is tested on a real headless
// desktop (tests/system/wayland_test.cpp).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "sampling/portal/pixel_masks.h"
#include "sampling/portal/restore_token.h"

namespace monitor {
namespace {

// Checks two separate things: turning four-byte video pixels into colours, and keeping a restore
// token in a file. The pixel tests run fixed bytes through the channel masks. The token tests work
// in a temporary folder made by their fixture, prepare links, modes or odd contents there, then
// check what store and load return, the reason given and what is left on disk. The last test uses
// no folder but changes the process environment and puts it back.
struct LayoutCase {
    const char* name;
    ByteOrder order;
    PixelColour colour;  // of the bytes 0x11 0x22 0x33 0x44, in memory order
};

// The four bytes differ, so a swapped channel or a leaked filler byte changes the result. BGRx
// reads blue 0x11, green 0x22 and red 0x33, which gives 0x00112233 with 0x44 dropped.
TEST(PortalPixels, EachLayoutGivesRedInTheLowByte) {
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
    const LayoutCase cases[] = {
        {"BGRx", ByteOrder::BGRx, 0x00112233},
        {"RGBx", ByteOrder::RGBx, 0x00332211},
        {"xRGB", ByteOrder::xRGB, 0x00443322},
        {"xBGR", ByteOrder::xBGR, 0x00223344},
    };
    for (const LayoutCase& c : cases) {
        EXPECT_EQ(masksOf(c.order).convert(bytes), c.colour) << c.name;
    }
}

TEST(PortalPixels, NarrowMasksScaleToBothEnds) {
    // The X11 rule: a 5-bit 31 and a 10-bit 1023 become 255, 0 stays 0.
    EXPECT_EQ(ChannelMask(0x1F).to8(0x1F), 255u);
    // This mask starts at bit 10, so the value must be shifted down before it is scaled.
    EXPECT_EQ(ChannelMask(0x3FF << 10).to8(0x3FFu << 10), 255u);
    EXPECT_EQ(ChannelMask(0x1F).to8(0), 0u);
    EXPECT_EQ(ChannelMask(0x1F).to8(16), 132u);  // 16 * 255 / 31 = 131.6
}

// Gives each test a new folder of its own, so no token, link or mode carries over from another
// test.
class TokenFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/monitor-token-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_root = folder;
    }
    void TearDown() override { std::filesystem::remove_all(m_root); }
    std::string m_root;
};

TEST_F(TokenFolder, NewestTokenKeptReadableByItsOwnerOnly) {
    // Only m_root exists so far: store has to create both state and monitor on the way to the
    // token.
    RestoreToken token(m_root + "/state/monitor/screencast-token");
    EXPECT_EQ(token.load(), "");
    ASSERT_TRUE(token.store("first")) << token.errorString();
    ASSERT_TRUE(token.store("1f2e3d4c-newest")) << token.errorString();
    EXPECT_EQ(token.load(), "1f2e3d4c-newest");
    struct stat file {};
    ASSERT_EQ(::stat(token.path().c_str(), &file), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    struct stat folder {};
    ASSERT_EQ(::stat((m_root + "/state/monitor").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(token.path() + ".new"));
}

TEST_F(TokenFolder, AnUnwritablePlaceIsSaid) {
    // A plain file stands where a parent folder is needed, so creating the folder fails whatever
    // rights the test runs with. The temporary stream is closed at the end of this statement,
    // before store runs.
    std::ofstream(m_root + "/file") << "not a folder";
    RestoreToken token(m_root + "/file/monitor/screencast-token");
    EXPECT_FALSE(token.store("t"));
    EXPECT_EQ(token.errorString(), "cannot create " + m_root + "/file/monitor: Not a directory");
}

// Returns the raw bytes, final newline included, and an empty string if the file cannot be opened.
// It follows links, so it cannot tell a link from a regular file.
std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another user's link planted where the token is written goes nowhere: not at the temporary
// name, a stale file there from a crash, nor at the token's own name.
TEST_F(TokenFolder, NeverWritesThroughALink) {
    const std::string folder = m_root + "/monitor";
    const std::string victim = m_root + "/victim";
    RestoreToken token(folder + "/screencast-token");
    // The first store also creates the folder in which the link is placed below.
    ASSERT_TRUE(token.store("first")) << token.errorString();
    std::ofstream(victim) << "precious\n";
    ::chmod(victim.c_str(), 0644);
    ASSERT_EQ(::symlink(victim.c_str(), (token.path() + ".new").c_str()), 0);

    ASSERT_TRUE(token.store("second")) << token.errorString();
    EXPECT_EQ(contentOf(victim), "precious\n");
    struct stat file {};
    ASSERT_EQ(::stat(victim.c_str(), &file), 0);
    // An unchanged mode shows that store did not set its own permissions through the link either.
    EXPECT_EQ(file.st_mode & 0777, 0644u);
    // lstat looks at the name itself; stat would follow a link and report the regular file behind
    // it.
    ASSERT_EQ(::lstat(token.path().c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    // store ends the line with a newline, which load takes off again.
    EXPECT_EQ(contentOf(token.path()), "second\n");
    EXPECT_FALSE(std::filesystem::exists(token.path() + ".new"));

    // The token's own name as a link is replaced, not followed.
    ASSERT_EQ(::unlink(token.path().c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), token.path().c_str()), 0);
    ASSERT_TRUE(token.store("third")) << token.errorString();
    EXPECT_EQ(contentOf(victim), "precious\n");
    EXPECT_EQ(contentOf(token.path()), "third\n");
}

// A folder others may write to (or that is not ours) could have its files swapped under us:
// nothing is stored there, and the reason names the folder.
TEST_F(TokenFolder, AFolderOthersCanWriteOrOwnIsRefused) {
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;  // 0: ours
        std::string reason;
    };
    const std::string folder = m_root + "/monitor";
    const Case cases[] = {
        {"writable by all", 0777, 0, folder + " can be written by other users (mode 0777)"},
        {"writable by its group", 0770, 0, folder + " can be written by other users (mode 0770)"},
        {"another user's", 0700, ::geteuid() + 4321,
         folder + " belongs to another user (uid " + std::to_string(::geteuid() + 4321) + ")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the folder, mode and link that the case before left behind.
        std::filesystem::remove_all(folder);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        RestoreToken token(folder + "/screencast-token");
        // Stored while the folder is still acceptable, so that there is an earlier token which the
        // refused store must leave alone.
        ASSERT_TRUE(token.store("kept")) << token.errorString();
        // Set by chmod because the umask cuts the mode given to mkdir: with 022, 0777 would become
        // 0755 and the case would test nothing.
        ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
        // Giving a folder away needs privileges. Without them the case is skipped with a note
        // instead of failing; the group argument -1 leaves the group as it is.
        if (c.owner != 0 && ::chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
            std::printf("%s: left out, cannot give the folder away here (%s)\n", c.name,
                        std::strerror(errno));
            continue;
        }
        const std::string victim = m_root + "/victim";
        std::ofstream(victim) << "precious\n";
        // The link would reveal a store that wrote its temporary file before checking the folder.
        ASSERT_EQ(::symlink(victim.c_str(), (token.path() + ".new").c_str()), 0);

        EXPECT_FALSE(token.store("planted"));
        EXPECT_EQ(token.errorString(), c.reason);
        EXPECT_EQ(contentOf(victim), "precious\n");
        EXPECT_EQ(contentOf(token.path()), "kept\n");
    }
}

// Tokens are one short line: anything else is left aside, unread past a small bound, with the
// reason, and the desktop asks again.
TEST_F(TokenFolder, AnOversizedOrNonTextFileIsLeftAsideWithItsReason) {
    const std::string path = m_root + "/screencast-token";
    const std::string good = "0a1b2c3d-4e5f-4071-8293-a4b5c6d7e8f9";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string token;
        std::string problem;
    };
    const auto write = [&](const std::string& text) {
        // text is copied because the argument is gone by the time make runs; path is held by
        // reference and outlives the cases.
        return [&, text] { std::ofstream(path, std::ios::binary) << text; };
    };
    // A missing or empty file is no problem, just no token. The binary case passes its length, 6,
    // to keep the NUL, which leaves out the final newline. The pipe would block a plain open for
    // reading, so load must not wait for a writer.
    const Case cases[] = {
        {"a token and its newline", write(good + "\n"), good, ""},
        {"a token without a newline", write(good), good, ""},
        {"no file", [] {}, "", ""},
        {"an empty file", write(""), "", ""},
        {"a megabyte on one line", write(std::string(1 << 20, 'a')), "",
         path + " is larger than 4096 bytes"},
        {"binary", write(std::string("0a1b\0\x7f\n", 6)), "", path + " is not one line of text"},
        {"two lines", write(good + "\n" + good + "\n"), "", path + " is not one line of text"},
        {"blanks", write("0a1b 2c3d\r\n"), "", path + " is not one line of text"},
        {"a link to a good file",
         [&] {
             // The target holds a valid token, so the link alone is the reason for refusal.
             std::ofstream(m_root + "/elsewhere") << good << "\n";
             ASSERT_EQ(::symlink((m_root + "/elsewhere").c_str(), path.c_str()), 0);
         },
         "", path + " is a symbolic link"},
        {"a pipe with no writer", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "",
         path + " is not a regular file"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); }, "",
         path + " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a file, pipe, folder or link alike, and does nothing when the name is absent. A
        // link goes without its target.
        std::filesystem::remove_all(path);
        c.make();
        RestoreToken token(path);
        EXPECT_EQ(token.load(), c.token);
        EXPECT_EQ(token.loadProblem(), c.problem);
    }
}

TEST(RestoreTokenPath, StateHomeThenTheHomeFolder) {
    const char* state = std::getenv("XDG_STATE_HOME");
    // Copied, since setenv may invalidate what getenv returned. The pointer then only tells a
    // variable that was unset from one that was empty.
    const std::string savedState = state != nullptr ? state : "";
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";

    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_STATE_HOME", "/var/state", 1);
    EXPECT_EQ(RestoreToken::defaultPath(), "/var/state/monitor/screencast-token");
    ::setenv("XDG_STATE_HOME", "relative/state", 1);  // not absolute: ignored
    EXPECT_EQ(RestoreToken::defaultPath(), "/home/someone/.local/state/monitor/screencast-token");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(RestoreToken::defaultPath(), "/home/someone/.local/state/monitor/screencast-token");

    // If it was unset at the start, nothing is left to do: the last step above unset it. HOME was
    // set by the test and needs the explicit unsetenv. The checks are EXPECTs, so a failure still
    // reaches this restoring.
    if (state != nullptr) ::setenv("XDG_STATE_HOME", savedState.c_str(), 1);
    if (home != nullptr)
        ::setenv("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv("HOME");
}

}  // namespace
}  // namespace monitor
