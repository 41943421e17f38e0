#include "base/own_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/unique_fd.h"

namespace monitor {
namespace {

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary name is one per file: while another program holds the folder, nothing is
// written there and nothing waits; once it is free, the file is replaced.
TEST(OwnFile, AnotherWriterInTheFolderIsNeitherWaitedForNorMet) {
    char root[] = "/tmp/monitor-own-file-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    const std::string folder = std::string(root) + "/monitor";
    const std::string path = folder + "/kept";
    ASSERT_EQ(replaceOwnFile(path, "first\n"), "");
    {
        const UniqueFd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
        EXPECT_EQ(replaceOwnFile(path, "second\n"), "another program is writing in " + folder);
        EXPECT_EQ(contentOf(path), "first\n");
    }
    EXPECT_EQ(replaceOwnFile(path, "third\n"), "");
    EXPECT_EQ(contentOf(path), "third\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace monitor
