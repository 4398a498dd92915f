// Links in shared sticky folders: followed only when this user or the folder's owner made them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "io/output_file.h"
#include "os/foreign_link.h"
#include "test_support.h"

namespace {

// Another user's link in a world-writable sticky folder leads where that user chose: a root
// recording with -overwrite once replaced a file through one. Links of this user, of the
// folder's owner, or in folders that are not shared are fine.
TEST(ForeignLink, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    const bool root = ::geteuid() == 0;
    struct {
        mode_t folderMode;
        uid_t folderOwner;
        uid_t linkOwner;
        bool refused;
    } cases[] = {
        {01777, 0, 65534, true},       // /tmp and a stranger's link
        {01777, 65534, 65534, false},  // the folder's owner's link
        {0777, 0, 65534, false},       // shared, but not sticky
        {01755, 0, 65534, false},      // sticky, but not writable by everyone
        {01777, 0, ::geteuid(), false},
    };
    for (const auto& c : cases) {
        if (!root && c.linkOwner != ::geteuid())
            continue;  // only root can hand files to others
        TempDir dir;
        const std::string shared = dir.File("shared");
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), c.folderMode);
        WriteText(dir.File("precious"), "keep\n");
        const std::string link = shared + "/out.wav";
        ASSERT_EQ(::symlink(dir.File("precious").c_str(), link.c_str()), 0);
        if (root) {
            ASSERT_EQ(::lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
            ASSERT_EQ(::chown(shared.c_str(), c.folderOwner, c.folderOwner), 0);
        }
        const std::string problem = ForeignLinkProblem(link);
        EXPECT_EQ(!problem.empty(), c.refused) << std::oct << c.folderMode << " " << c.linkOwner;
        if (c.refused) {
            std::string expected = "Could not create \"";
            expected += link;
            expected += "\": it is a link that another user made in the shared folder \"";
            expected += shared;
            expected += "\", and such links are not followed.";
            EXPECT_EQ(problem, expected);
            // A recording's output is not created through it, and says why.
            TOutputFile out;
            EXPECT_EQ(out.Create(link, false), EACCES);
            EXPECT_EQ(CreateErrorText(link, EACCES), expected);
            EXPECT_EQ(ReadText(dir.File("precious")), "keep\n");
            // Also at the end of a chain that starts with a harmless link.
            const std::string mine = dir.File("mine.wav");
            ASSERT_EQ(::symlink(link.c_str(), mine.c_str()), 0);
            EXPECT_FALSE(ForeignLinkProblem(mine).empty());
        }
    }
    // Plain files and missing ones are no links.
    TempDir dir;
    WriteText(dir.File("plain.wav"), "x");
    EXPECT_EQ(ForeignLinkProblem(dir.File("plain.wav")), "");
    EXPECT_EQ(ForeignLinkProblem(dir.File("missing.wav")), "");
}

}  // namespace
