// The output-file layer: an existing file is replaced only at Commit, what was never committed
// leaves nothing behind, the file being written is known under any of its names and held against
// a second recording, FIFOs never block the caller for long, a stream the program was given is
// written through as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_error.h"
#include "io/output_file.h"
#include "os/free_space.h"
#include "os/signal_watch.h"
#include "test_support.h"

namespace {

// Collects the bare names of the directory's entries and sorts them, so a test can compare the
// whole directory with one exact vector; any temporary that TOutputFile leaves behind shows up as
// an extra name.
std::vector<std::string> Names(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(OutputFile, AnExistingFileIsReplacedOnlyAtCommitAndKeepsItsPermissions) {
    TempDir dir;
    const std::string path = dir.File("a.wav");
    // The old file gets mode 0640 so that the check after Close shows the new file took over these
    // permission bits instead of a default mode.
    WriteText(path, "old");
    ::chmod(path.c_str(), 0640);
    TOutputFile f;
    // With replacement asked for on an existing file, Create succeeds but the bytes do not go to
    // path yet, as the unchanged "old" and the false Holds below show.
    ASSERT_EQ(f.Create(path, true), 0);
    f.Write("new header", 10);
    EXPECT_EQ(ReadText(path), "old");
    EXPECT_TRUE(f.Holds(path) == false);  // the old file is not the one being written yet
    // After Commit the file being written is the one under path, and the bytes from before and
    // after Commit form one file: 10 + 6 bytes read back as "new header audio".
    f.Commit();
    EXPECT_TRUE(f.Holds(path));
    f.Write(" audio", 6);
    f.Close();
    EXPECT_EQ(ReadText(path), "new header audio");
    // Masking with perms::all keeps only the nine permission bits, so 0640 is compared without
    // set-uid, set-gid or sticky bits.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // No temporary name survives the commit and close.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a.wav"});
}

TEST(OutputFile, WhatIsNeverCommittedLeavesNothingBehind) {
    TempDir dir;
    const std::string old = dir.File("old.ogg");
    const std::string fresh = dir.File("new.ogg");
    WriteText(old, "old");
    // An existing target and a fresh one go through the same Create, Write and Discard; the
    // existing one must still read "old" and the fresh one must not appear at all.
    for (const std::string& path : {old, fresh}) {
        TOutputFile f;
        ASSERT_EQ(f.Create(path, false), 0);
        f.Write("headers", 7);
        f.Discard();
    }
    {
        // Destruction with neither Commit nor Discard must also remove what Create made, since the
        // listing below expects only old.ogg.
        TOutputFile dropped;  // destroyed without a word
        ASSERT_EQ(dropped.Create(fresh, false), 0);
    }
    EXPECT_EQ(ReadText(old), "old");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"old.ogg"});
}

TEST(OutputFile, TheFileBeingWrittenIsKnownUnderEveryName) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    const std::string path = dir.File("a.mp3");
    TOutputFile f;
    ASSERT_EQ(f.Create(path, false), 0);
    // Both links are made after Create, so Holds has to recognise names that did not exist when
    // the file was created; comparing against the path text given to Create could not pass.
    std::filesystem::create_symlink(path, dir.File("link.mp3"));
    std::filesystem::create_hard_link(path, dir.File("hard.mp3"));
    WriteText(dir.File("other.mp3"), "");
    EXPECT_TRUE(f.Holds(path));
    EXPECT_TRUE(f.Holds(dir.File("sub/../a.mp3")));
    EXPECT_TRUE(f.Holds(dir.File("link.mp3")));
    EXPECT_TRUE(f.Holds(dir.File("hard.mp3")));
    // other.mp3 is a separate empty file and missing.mp3 does not exist; neither may be taken for
    // the file being written.
    EXPECT_FALSE(f.Holds(dir.File("other.mp3")));
    EXPECT_FALSE(f.Holds(dir.File("missing.mp3")));
    f.Discard();
    // Once discarded, nothing is held, not even under the original name.
    EXPECT_FALSE(f.Holds(path));
}

TEST(OutputFile, AFifoIsWrittenAsItIsNeverWaitedOnAndNeverSeekable) {
    TempDir dir;
    const std::string fifo = dir.File("f.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TOutputFile f;
    // ENXIO is what a non-blocking write-only open of a FIFO with no reader gives, so Create
    // returns at once here.
    EXPECT_EQ(f.Create(fifo, false), ENXIO);  // nobody reads: no waiting in open
    // The test's own reader is opened non-blocking so that opening it does not wait for a writer.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Asking for replacement of a FIFO is refused with ESPIPE even though a reader is now present.
    EXPECT_EQ(f.Create(fifo, true), ESPIPE);
    ASSERT_EQ(f.Create(fifo, false), 0);
    EXPECT_FALSE(f.IsSeekable());
    f.Write("stream", 6);
    f.Commit();
    f.Close();
    char got[8] = {};
    // The reader gets exactly the six bytes written, and the check below shows Commit and Close
    // left the FIFO itself in place.
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// The message of what call throws, or "" when it throws nothing.
template <class TCall>
std::string Thrown(TCall call) {
    try {
        call();
    } catch (const EEngineError& e) {
        // Only EEngineError is caught; any other exception still leaves the test.
        return e.what();
    }
    return "";
}

TEST(OutputFile, AFifoWhoseReaderStopsReadingOrGoesAwayFailsTheWriteWithASentence) {
    // Called before any FIFO write, so that the write after the reader has closed, in the second
    // block, is seen as a thrown error the test can compare.
    IgnoreBrokenPipes();
    TempDir dir;
    const std::string fifo = dir.File("f.pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Up to 64 writes of 64 KiB each, 4 MiB in all, go to a reader that never reads, so the pipe
    // fills and a write has to stall until it gives up.
    const std::string chunk(65536, 's');
    {
        const int idle = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // never reads
        ASSERT_GE(idle, 0);
        TOutputFile f;
        ASSERT_EQ(f.Create(fifo, false), 0);
        std::string error;
        // The loop stops at the first message thrown, which must say that nothing was read for 5
        // seconds.
        for (int i = 0; i < 64 && error.empty(); ++i)
            error = Thrown([&] { f.Write(chunk.data(), chunk.size()); });
        EXPECT_EQ(error, "Could not write to \"" + fifo + "\": nothing has read from it for 5 seconds.");
        // Every later write gives up at once: a stop does not wait again for each.
        EXPECT_EQ(Thrown([&] { f.Write("x", 1); }), error);
        f.Discard();
        ::close(idle);
    }
    {
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        TOutputFile f;
        ASSERT_EQ(f.Create(fifo, false), 0);
        ::close(reader);
        // The reader is closed before any write, so even a 16-byte write fails, and with the
        // sentence for a reader that has gone rather than the one for a stall.
        EXPECT_EQ(Thrown([&] { f.Write(chunk.data(), 16); }),
                  "Could not write to \"" + fifo + "\": nothing reads from it any more.");
    }
    // After both failures the FIFO is still there and still a FIFO.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST(OutputFile, AStreamTheProgramWasGivenIsWrittenThroughNeverReplaced) {
    TempDir dir;
    const std::string log = dir.File("log.txt");
    WriteText(log, "kept\n");
    const TFileIdentity before = IdentityOf(log);
    // With O_APPEND every write lands at the end, so two passes give "kept\nmore\nmore\n".
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);  // as ">> log.txt" gives it
    ASSERT_GE(fd, 0);
    // Both names refer to the same open descriptor, and each pass appends "more\n" once through
    // it.
    for (const std::string& name : {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(IsStreamName(name));
        // Its folder is procfs, with nothing free: no free-space check may refuse or stop it.
        EXPECT_EQ(FileSystemSpaceFor(name).freeBytes, -1);
        TOutputFile f;
        EXPECT_EQ(f.Create(name, true), ESPIPE);  // never gone back in
        ASSERT_EQ(f.Create(name, false), 0);
        EXPECT_FALSE(f.IsSeekable());
        f.Write("more\n", 5);
        f.Close();
        // Discard after Close must neither remove nor truncate the log, as the content and
        // identity checks below expect.
        f.Discard();
    }
    ::close(fd);
    EXPECT_EQ(ReadText(log), "kept\nmore\nmore\n");
    // The same identity before and after shows the log was written where it is and never renamed
    // over.
    EXPECT_EQ(IdentityOf(log), before);
    EXPECT_EQ(Names(dir), std::vector<std::string>{"log.txt"});
    TOutputFile f;
    // Create answers EBADF for this descriptor name, and a name whose tail is not digits, or is
    // empty, is not a stream name at all.
    EXPECT_EQ(f.Create("/dev/fd/999", false), EBADF);
    EXPECT_FALSE(IsStreamName("/dev/fd/x"));
    EXPECT_FALSE(IsStreamName("/dev/fd/"));
}

TEST(OutputFile, AFileBeingRecordedIsRefusedToASecondRecordingUnderEveryName) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("sub"));
    // folder-link points at the temporary folder itself, giving a third spelling of every path in
    // it.
    std::filesystem::create_directory_symlink(dir.Path(), dir.File("folder-link"));
    const std::string fresh = dir.File("new.ogg");
    const std::string old = dir.File("old.ogg");
    WriteText(old, "old");
    for (const std::string& path : {fresh, old}) {
        SCOPED_TRACE(path);
        // base keeps its leading slash, for example "/new.ogg", so it can be appended directly to
        // the two folder spellings.
        const std::string base = path.substr(path.rfind('/'));
        TOutputFile first;
        ASSERT_EQ(first.Create(path, false), 0);
        // The name as given, one through "sub/..", and one through the folder link must each be
        // refused while first holds the file, both for a fresh target and for an existing one.
        for (const std::string& name : {path, dir.File("sub/..") + base, dir.File("folder-link") + base}) {
            TOutputFile second;
            EXPECT_EQ(second.Create(name, false), EBUSY) << name;
            TOutputPath byName;  // as an encoder library that makes the file itself
            // Plan is refused with the same EBUSY, so a name that is handed on, not opened here,
            // is held against as well.
            EXPECT_EQ(byName.Plan(name, true), EBUSY) << name;
        }
        first.Write("new", 3);
        first.Close();
        // Once first is closed its hold is gone, and the same path can be created again.
        TOutputFile later;
        EXPECT_EQ(later.Create(path, false), 0);
        later.Discard();
    }
    // CreateErrorText turns EBUSY into this sentence naming the path.
    EXPECT_EQ(CreateErrorText(fresh, EBUSY),
              "Could not record to \"" + fresh + "\": another recording is being written to it.");
}

TEST(OutputFile, ALinkStaysALinkAndAFileItsOwnerMayNotWriteIsNotReplaced) {
    TempDir dir;
    // The target is relative and does not exist yet, so the first pass writes through a link that
    // points nowhere and the second through a link to the file made by the first.
    std::filesystem::create_symlink("target.wav", dir.File("link.wav"));
    for (const char* contents : {"first", "second"}) {  // pointing nowhere, then to a file
        TOutputFile f;
        ASSERT_EQ(f.Create(dir.File("link.wav"), true), 0);
        // "first" is 5 bytes; "second" starts with 's' and so is written with 6.
        f.Write(contents, 5 + (contents[0] == 's'));
        f.Close();
        // After each Close the name is still a symlink and the bytes went to target.wav.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.wav")));
        EXPECT_EQ(ReadText(dir.File("target.wav")), contents);
    }
    // Refused at the start also for root, whom the permission bits do not stop.
    WriteText(dir.File("kept.wav"), "kept");
    ::chmod(dir.File("kept.wav").c_str(), 0444);
    TOutputFile f;
    // A 0444 file with replacement asked for is refused with EACCES, and its contents and mode are
    // left as they were.
    EXPECT_EQ(f.Create(dir.File("kept.wav"), true), EACCES);
    EXPECT_EQ(CreateErrorText(dir.File("kept.wav"), EACCES),
              "Could not record to \"" + dir.File("kept.wav") + "\": the file is read-only.");
    EXPECT_EQ(ReadText(dir.File("kept.wav")), "kept");
    EXPECT_EQ(std::filesystem::status(dir.File("kept.wav")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                  std::filesystem::perms::others_read);
}

TEST(OutputFile, AFileWithTheLongestNamesCanBeReplaced) {
    TempDir dir;
    // Lengths at and just below 255 bytes, the usual file-name limit on Linux file systems.
    for (const size_t length : {245, 246, 250, 254, 255}) {
        SCOPED_TRACE(length);
        // A name of multi-byte characters is cut between them, never inside one.
        for (const std::string_view unit : {"a", "\xc3\xa9"}) {
            std::string name;
            // For 245 with the two-byte unit, 122 units fill 244 bytes, the next would reach 246,
            // so one 'a' pads to 245; for 246 it takes 123 units and no padding.
            while (name.size() + unit.size() <= length)
                name += unit;
            while (name.size() < length)
                name += 'a';
            const std::string path = dir.File(name);
            WriteText(path, "old");
            TOutputFile f;
            ASSERT_EQ(f.Create(path, true), 0);
            f.Write("new", 3);
            f.Commit();
            f.Close();
            EXPECT_EQ(ReadText(path), "new");
            // Each name is removed after its check, so the directory must end empty.
            std::filesystem::remove(path);
        }
    }
    EXPECT_TRUE(Names(dir).empty());
}

// Sets a file's times back, as those of a recording killed a while ago.
void Age(const std::string& path, int seconds) {
    // Access and modification times are both set back by whole seconds, with zero nanoseconds.
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    // AT_SYMLINK_NOFOLLOW changes the entry itself even if it is a link.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(OutputFile, AStartRemovesOnlyTheStaleTemporariesOfItsTarget) {
    TempDir dir;
    const std::string target = dir.File("a.ogg");
    WriteText(target, "old");
    // A recording of the same target that is still running holds its temporary. It runs in
    // another session, whose hold on the target this start does not see.
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    // The old value is kept so XDG_RUNTIME_DIR can be restored, or unset if it was not set, after
    // the second Create.
    const std::string saved = savedRuntime != nullptr ? savedRuntime : "";
    TempDir sessions;
    // Makes a fresh 0700 folder under sessions and points XDG_RUNTIME_DIR at it, so each Create
    // after it runs in a session of its own.
    const auto runtimeIn = [&](const std::string& name) {
        const std::string folder = sessions.File(name);
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    };
    runtimeIn("session-1");
    TOutputFile running;
    ASSERT_EQ(running.Create(target, false), 0);
    runtimeIn("session-2");
    std::vector<std::string> live;
    // The only name besides a.ogg is the temporary that running is writing; it is aged 60 seconds
    // so that only its live lock, not its age, keeps it from being removed.
    for (const std::string& name : Names(dir)) {
        if (name != "a.ogg")
            live.push_back(name);
    }
    ASSERT_EQ(live.size(), 1u);
    Age(dir.File(live[0]), 60);
    // A dot, the target's name, a dot and eight lowercase hex digits, aged 60 seconds: these must
    // be removed.
    const std::vector<std::string> stale = {".a.ogg.0123abcd", ".a.ogg.ffffffff"};
    const std::vector<std::string> kept = {
        ".a.ogg.01234567.x",  // not the pattern
        ".a.ogg.0123ABCD",    // not the pattern
        ".b.ogg.0123abcd",    // another target's
        ".a.ogg.89abcdef",    // killed a moment ago: it may be a start that has not locked it yet
    };
    for (const std::string& name : stale) {
        WriteText(dir.File(name), "headers");
        Age(dir.File(name), 60);
    }
    for (const std::string& name : kept) {
        WriteText(dir.File(name), "headers");
        // The one left at the current time matches the pattern but must be kept because it is new.
        if (name != ".a.ogg.89abcdef")
            Age(dir.File(name), 60);
    }
    TOutputFile next;
    // The result is kept and the environment restored before the assertion, since a failing ASSERT
    // returns at once and would leave the variable changed.
    const int created = next.Create(target, false);
    if (savedRuntime != nullptr)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(created, 0);
    next.Discard();
    running.Discard();
    // Expected are the kept names and the target; the stale names and both discarded temporaries
    // must be gone.
    std::vector<std::string> expected = kept;
    expected.push_back("a.ogg");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);
    // Nothing was committed, so the target still reads "old".
    EXPECT_EQ(ReadText(target), "old");
}

TEST(OutputFile, AnotherUsersFileInAStickyFolderIsRefusedAtTheStart) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user can be made only by root";
    TempDir dir;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    ::chmod(dir.Path().c_str(), 0755);
    ::chmod(shared.c_str(), 01777);
    const std::string theirs = shared + "/theirs.wav";
    WriteText(theirs, "theirs");
    ::chmod(theirs.c_str(), 0666);
    // As another user: writable, but not to be renamed over.
    const pid_t child = ::fork();
    if (child == 0) {
        // The child drops to another group and user first and exits with 100 if it cannot; it
        // exits with 0 only for EPERM together with a message naming the owner.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        TOutputFile f;
        const int err = f.Create(theirs, true);
        const bool told =
            CreateErrorText(theirs, err).find("only its owner may replace it") != std::string::npos;
        ::_exit(err == EPERM && told ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a normal exit with status 0 counts, so a failed drop of rights (100) or a wrong answer
    // (1) both fail here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(ReadText(theirs), "theirs");
    // Neither folder may hold anything the refused start left behind.
    EXPECT_EQ(Names(dir), std::vector<std::string>{"shared"});
    EXPECT_EQ(std::filesystem::directory_iterator(shared)->path().filename(), "theirs.wav");
}

TEST(OutputFile, AFolderOrAMissingFolderIsNoFile) {
    TempDir dir;
    TOutputFile f;
    // The folder itself gives EISDIR and a name in a missing folder gives ENOENT; after both
    // failures f is not open.
    EXPECT_EQ(f.Create(dir.Path(), false), EISDIR);
    EXPECT_EQ(f.Create(dir.File("no/such.wav"), false), ENOENT);
    EXPECT_FALSE(f.IsOpen());
}

}  // namespace
