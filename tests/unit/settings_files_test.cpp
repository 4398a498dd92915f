// How settings files are read and replaced: never blocking on what is no plain file, never
// reading without bound, replacing through symbolic links, keeping permissions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "encoders/converters.h"
#include "engine/filter_slots.h"
#include "os/atomic_file.h"
#include "settings/registry_hive.h"
#include "settings/registry_perm.h"
#include "test_support.h"

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A pipe nobody writes to, a device without end, a file past the bound: each is refused at
// once with a sentence (once the opening of the pipe waited for ever, /dev/zero grew to 2 GB).
TEST(SettingsFiles, WhatIsNoPlainSmallFileIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.File("preset.qwp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string large = dir.File("large.qwp");
    WriteText(large, "[Quillwave Settings]\nContent=Encoder Preset\nVersion=1\n" +
                         std::string(kMaxSettingsFileBytes, ';'));
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {fifo, "it is not a plain file."},
        {"/dev/zero", "it is not a plain file."},
        {dir.Path(), "it is not a plain file."},
        {large, "it is larger than 1 MiB."},
        {dir.File("missing"), "No such file or directory."},
    };
    for (const auto& c : cases) {
        const std::string sentence = "Could not read \"" + c.path + "\": " + c.why;
        EXPECT_EQ(SettingsFileProblem(c.path), sentence);
        std::string contents = "stale";
        std::string problem;
        EXPECT_FALSE(ReadWholeFile(c.path, contents, &problem));
        EXPECT_EQ(problem, sentence);
        EXPECT_TRUE(contents.empty());
    }
    // The commands that load settings files answer "load failed" at once.
    RegistryHive::UseFileForProcess(dir.File("registry.reg"));
    TConverters converters;
    TFilterSlots slots(4);
    std::string result;
    for (const std::string& file : {fifo, std::string("/dev/zero"), large}) {
        EXPECT_EQ(converters.Command("load OGG file \"" + file + "\"", result), 8) << file;
        EXPECT_EQ(converters.Command("load preset file \"" + file + "\"", result), 8) << file;
        EXPECT_EQ(slots.Command("load preset all file \"" + file + "\"", result), 8) << file;
    }
    WriteText(large, "[Quillwave Settings]\n");
    EXPECT_EQ(SettingsFileProblem(large), "");
}

// Settings kept in a repository and linked into place stay linked when they are saved.
TEST(SettingsFiles, AReplacedLinkKeepsPointingAtItsReplacedTarget) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("dotfiles/quillwave"));
    std::filesystem::create_directories(dir.File("config"));
    const std::string target = dir.File("dotfiles/quillwave/registry.reg");
    const std::string link = dir.File("config/registry.reg");
    WriteText(target,
              "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave]\n\"Old\"=dword:00000001\n");
    ::chmod(target.c_str(), 0640);
    // A relative link through a second link, as dotfile managers make them.
    std::filesystem::create_symlink("../dotfiles/quillwave/registry.reg", dir.File("config/middle.reg"));
    std::filesystem::create_symlink("middle.reg", link);
    RegistryHive hive(link);
    {
        TRegistryPerm perm(hive, "\\SOFTWARE\\Brassmoor\\Quillwave");
        EXPECT_EQ(perm.ReadInteger("Old", 0), 1);
        perm.WriteInteger("New", 2);
        perm.Close();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("config/middle.reg")));
    EXPECT_NE(ReadText(target).find("\"New\"=dword:00000002"), std::string::npos);
    EXPECT_EQ(ModeOf(target), 0640u);  // the replaced file keeps its permissions
    // Nothing is left beside either.
    for (const std::string& folder : {dir.File("config"), dir.File("dotfiles/quillwave")}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "registry.reg" || name == "middle.reg" || name == "registry.reg.lock")
                << name;
        }
    }
    // A link to nothing yet: its target is created.
    std::filesystem::create_symlink("later.ini", dir.File("dangling.ini"));
    EXPECT_TRUE(WriteFileAtomically(dir.File("dangling.ini"), "[A]\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File("dangling.ini")));
    EXPECT_EQ(ReadText(dir.File("later.ini")), "[A]\n");
}

// New files get the permissions the umask leaves; the umask itself is never changed, as
// another thread creating a file at that moment would inherit the change.
TEST(SettingsFiles, NewFilesFollowTheUmaskWhichStaysAsItWas) {
    TempDir dir;
    const mode_t before = ::umask(027);
    EXPECT_TRUE(WriteFileAtomically(dir.File("new.ini"), "x\n"));
    EXPECT_EQ(ModeOf(dir.File("new.ini")), 0640u);
    const mode_t during = ::umask(before);
    EXPECT_EQ(during, 027u);
    // What is no plain file is not replaced by one.
    EXPECT_FALSE(WriteFileAtomically("/dev/null", "x\n"));
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(WriteFileAtomically(fifo, "x\n"));
    struct stat st {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
}

}  // namespace
