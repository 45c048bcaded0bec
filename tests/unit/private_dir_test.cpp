// The folders that the shell creates for its files are this user's alone.
#include "temp_dir.h"

#include "framework/posix/private_dir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace velmo {
namespace {

using testing::TempDir;
using testing::write_file;

unsigned mode_of(std::filesystem::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PrivateDirectories, MissingFoldersAreMade0700AndExistingOnesKeptAsTheyAre)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "kept");
    ::chmod((dir / "kept").c_str(), 0755);
    ASSERT_TRUE(fw::posix::create_private_directories(dir / "kept" / "a" / "b"));
    EXPECT_EQ(mode_of(dir / "kept"), 0755u);
    EXPECT_EQ(mode_of(dir / "kept" / "a"), 0700u);
    EXPECT_EQ(mode_of(dir / "kept" / "a" / "b"), 0700u);
    EXPECT_TRUE(fw::posix::create_private_directories(dir / "kept" / "a" / "b")) << "an existing folder is success";
}

TEST(PrivateDirectories, AFileInThePlaceIsTheSystemsError)
{
    TempDir dir;
    write_file(dir / "file", "x");
    auto in_place = fw::posix::create_private_directories(dir / "file");
    ASSERT_FALSE(in_place);
    EXPECT_EQ(in_place.error().message, "File exists (os error 17)");
    auto below = fw::posix::create_private_directories(dir / "file" / "below");
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error().message, "Not a directory (os error 20)");
}

}  // namespace
}  // namespace velmo
