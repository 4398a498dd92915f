/*
 * Holds the help and version texts of the window program and the console program, and the check
 * for --help or --version among the window's arguments. ProgramHelpText joins a fixed text with
 * sentences from the system-word helpers, so the settings store, manual and interrupt keys are
 * named for the platform at run time. WindowInfoRequest decides whether a start is only a help or
 * version request. PrintProgramInfo then writes the chosen text and turns a failed write into the
 * exit status for a failed start.
 */
#include "frontend/help_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/text_util.h"
#include "frontend/exit_status.h"
#include "frontend/version.h"
#include "os/system_words.h"

namespace {

// The window program's fixed help. ProgramHelpText adds the lines about where settings are kept
// and where the manual is. The option list and the exit statuses described here must stay in step
// with what the window's argument handling and exit codes actually do.
const char kWindowHelp[] =
    "Usage: quillwave [option ...] [output-file]\n"
    "\n"
    "Records the default audio input straight to disk. The first start opens the window; a later\n"
    "start hands its command line to the running copy and ends once that copy has carried it out.\n"
    "Options may be written in any letter case.\n"
    "\n"
    "  -record             start recording (a running recording is stopped first)\n"
    "  -stop               stop the recording\n"
    "  -pause, -resume     pause or resume the recording\n"
    "  -cut                continue the recording in the next numbered file\n"
    "  -quit               close Quillwave (a recording is stopped, settings are saved)\n"
    "  -output <file>      the output file name; a word that is no option sets it too.\n"
    "                      A relative name is meant from the folder of this start. Its\n"
    "                      extension .ogg, .mp3, .wav, .ape, .flac or .opus chooses the\n"
    "                      format\n"
    "  -format <id>        record in that format: OGG, LMP3, WACM, MONK, FLAC, OPUS, or\n"
    "                      the extension ogg, mp3, wav, ape, flac, opus; a name without\n"
    "                      an extension gets the format's, one with another format's is\n"
    "                      refused\n"
    "  -device <name>      record from that input device for this run, by its name or\n"
    "                      description (quillwave-cli --list-devices); default: the\n"
    "                      system default\n"
    "  -strftime           expand %Y %m %d %H %M %S %j %a %b in the output name when\n"
    "                      each file is opened (%% for %); a name that exists gets -1, -2\n"
    "  -status             print what the running copy is doing, one key<TAB>value line\n"
    "                      each, and change nothing (keys below); with --json as one\n"
    "                      JSON object\n"
    "  -preset <file.qwp>  load a format preset first\n"
    "  -filter <file.qfs>  load filter settings first\n"
    "  -timelimit <s>      stop after that many seconds\n"
    "  -sizelimit <MiB>    stop after that many mebibytes\n"
    "  -timeslice <s>      continue in the next numbered file after that many seconds\n"
    "  -sizeslice <MiB>    continue in the next numbered file after that many mebibytes\n"
    "  -tos                close Quillwave when the recording stops\n"
    "  -silent             show no messages in this batch run; where one would appear, close\n"
    "  -overwrite          overwrite an existing output file without asking\n"
    "  -sequential         move the name on to the first number that does not exist yet\n"
    "  -minimize, -restore hide Quillwave in the tray, or bring it back\n"
    "  -nofocus            leave the running window where it is\n"
    "  -batch, -mindigits <n>\n"
    "                      accepted for older scripts; no effect of their own\n"
    "  --help              show this text and end\n"
    "  --version           show the version and end\n"
    "Every file is tagged with the settings dialog's title, artist, album and comment, its\n"
    "start (DATE) and Quillwave's version (ENCODER); scripts: tags set title \"<text>\".\n"
    "Qt's own options (-style, -stylesheet, -platform, -display, -geometry, ...) are Qt's\n"
    "and never become the output file name.\n"
    "\n"
    "-status keys: state (idle, recording, paused, test), file, format, seconds, bytes,\n"
    "dropouts, disk-free, error, dropout-seconds, disk-seconds, and of the recording that\n"
    "ended last: last-file, last-seconds, last-dropouts, last-error (why it ended: user,\n"
    "limit, disk-reserve, device-lost, write-error). After a stop for the drive, error\n"
    "says why until the next start.\n"
    "\n"
    "Exit status: 0 success, 1 the recording failed, 2 Quillwave could not start or the\n"
    "running copy could not carry the command line out (the reason on standard error and\n"
    "in -status's error: an unknown or unavailable -format, a name of another format, an\n"
    "absent -device, a bad -strftime pattern, a missing folder, -cut with no recording),\n"
    "3 the running copy could not be reached, or none runs for -stop, -cut, -pause,\n"
    "-resume or -status (these never start one).\n";

// The console's fixed help. It deliberately stops in the middle of the sentence about exit status
// 130. ProgramHelpText goes straight on with the platform's interrupt keys and what they do, so
// anything added at the end of this text would land inside that sentence.
const char kConsoleHelp[] =
    "Usage: quillwave-cli [options] [command ...]\n"
    "\n"
    "Sends each command (or, with none, each line of standard input) to a record server\n"
    "and prints one line per command: the status, a tab and the result text.\n"
    "Blank lines and lines starting with # are skipped on standard input.\n"
    "A recording still running at the end is stopped.\n"
    "\n"
    "Console commands besides the command language:\n"
    "  sleep <ms>          wait that many milliseconds\n"
    "  wait input          wait until a finite input has been recorded completely\n"
    "  wait time <ms>      wait until the recording holds that many milliseconds (a fast\n"
    "                      input holds still there until the next wait)\n"
    "\n"
    "Tags of the next recording's files: tags set title|artist|album|comment \"<text>\"\n"
    "(\"\" clears one; %Y %m %d %H %M %S %j %a %b become each file's start), tags get\n"
    "<field>. Every file also gets its start (DATE) and Quillwave's version (ENCODER).\n"
    "\n"
    "Options:\n"
    "  --input <source>    where audio comes from: default (the default input device),\n"
    "                      tone[:<Hz>[:<dBFS>]] (default 1000 Hz at -6 dBFS), silence,\n"
    "                      or file:<path.wav> (16-bit PCM in the recording's format);\n"
    "                      then ,length=<s> to end it, ,overrun=<every-s>/<ms> to lose\n"
    "                      <ms> of audio every <every-s> seconds as a device overrun does,\n"
    "                      ,stall=<every-s>/<ms>[/<kept-ms>] to stand still for <ms> every\n"
    "                      <every-s> seconds as a stopped program does, the first <kept-ms>\n"
    "                      of that kept by the sound server and the rest lost unannounced\n"
    "  --fast              deliver simulated input as fast as it is recorded, while the\n"
    "                      console waits or sleeps (it stands still until then)\n"
    "  --device <name>     record from that input device, by its name or description\n"
    "  --list-devices      print the input devices, one name<TAB>description line each,\n"
    "                      and end\n"
    "  --status            after the commands, print the engine's state as key<TAB>value\n"
    "                      lines (state, file, format, seconds, bytes, dropouts,\n"
    "                      disk-free, error, dropout-seconds, disk-seconds, last-file,\n"
    "                      last-seconds, last-dropouts, last-error)\n"
    "  --json              with --status: the same keys as one JSON object\n"
    "  --timelimit <s>     stop each recording after that many seconds\n"
    "  --sizelimit <MiB>   stop each recording after that many mebibytes\n"
    "  --timeslice <s>     continue in the next numbered file after that many seconds\n"
    "  --sizeslice <MiB>   continue in the next numbered file after that many mebibytes\n"
    "  --help              show this text and end\n"
    "  --version           show the version and end\n"
    "  --                  end of options\n"
    "\n"
    "A recording stops while its drive still has room to finish the file (15 s of output,\n"
    "at least 2 MiB), and continues in the next numbered file (take.wav, take-1.wav) before\n"
    "a file system's file size limit or \"output limit\"; both are told on standard error.\n"
    "\n"
    "Exit status: 0 success, 1 the recording failed or was stopped before a full drive (also\n"
    "a record that did not start), 2 the console could not start\n"
    "(a wrong option, an unknown input or device), 130 interrupted\n"
    "with ";

// Every name other than the window gives the console's name, so a new TProgram value would be
// reported as the console.
const char* ProgramName(TProgram program) {
    return program == TProgram::kWindow ? "quillwave" : "quillwave-cli";
}

// The window's options whose next word is their value, never an option of its own.
bool TakesValue(const std::string& option) {
    // Each window option whose value is the next word. WindowInfoRequest skips that word, so an
    // option missing from this list would let its value be read as --help or --version. The names
    // are lower case, so callers must lower the option first.
    static const char* const kOptions[] = {"-mindigits", "-timelimit", "-timeslice", "-sizelimit",
                                           "-sizeslice", "-preset",    "-filter",    "-output",
                                           "-format",    "-device"};
    for (const char* name : kOptions) {
        if (option == name)
            return true;
    }
    return false;
}

}  // namespace

// Joins the program's name with the major, minor and patch numbers from the version header and the
// build number in parentheses, all separated and punctuated as in the header's example.
std::string ProgramVersionLine(TProgram program) {
    return std::string(ProgramName(program)) + " " + std::to_string(kVersionMajor) + "." +
           std::to_string(kVersionMinor) + "." + std::to_string(kVersionPatch) + " (build " +
           std::to_string(kBuildNumber) + ")";
}

// Builds the full help for one program. Both texts get the same sentence naming the settings
// store, then differ: the window tells where its settings are read at start and written at close,
// and the console tells how to save or load the converters' settings by command.
std::string ProgramHelpText(TProgram program) {
    // The store's wording comes from a system-word helper, so the same line reads right on each
    // platform.
    const std::string settings = "\nSettings live in " + std::string(SettingsStoreText()) + ".\n";
    if (program == TProgram::kWindow) {
        return kWindowHelp + settings +
               "Quillwave reads them from HKEY_CURRENT_USER\\SOFTWARE\\Brassmoor\\Quillwave when it starts\n"
               "and writes them there when it closes. The manual: " +
               ManualText("quillwave") + ",\nor Documentation in the About window.\n";
    }
    // Completes the sentence left open at the end of kConsoleHelp with the interrupt keys, then
    // the other ways of ending, which finish the recording and end with 0, then the settings and
    // manual lines.
    return kConsoleHelp + std::string(InterruptKeysText()) + " (a running recording is finished first);\n" +
           OtherEndingsText() + " finish it too, and end with 0.\n" + settings +
           "The console reads and writes them only when told to: \"encoder save all registry <key>\"\n"
           "writes the converters' settings at <key> below HKEY_CURRENT_USER, \"encoder load all\n"
           "registry <key>\" reads them back; the window keeps its own at\n"
           "\\SOFTWARE\\Brassmoor\\Quillwave. The manual: " +
           ManualText("quillwave-cli") + ".\n";
}

// Scans every argument after the program name, in any letter case, and returns the first help or
// version request it meets. Once one is found the rest is not looked at, so "-stop --version" only
// shows the version.
TInfoRequest WindowInfoRequest(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = LowerText(argv[i]);
        if (word == "--help")
            return TInfoRequest::kHelp;
        if (word == "--version")
            return TInfoRequest::kVersion;
        // The word after a value-taking option is that option's value, so it is stepped over. For
        // example, "-output --help" names an output file called --help and is no help request. A
        // value-taking option as the last word simply ends the loop.
        if (TakesValue(word))
            ++i;
    }
    return TInfoRequest::kNone;
}

// With nothing requested this prints nothing and reports success.
int PrintProgramInfo(TProgram program, TInfoRequest request) {
    if (request == TInfoRequest::kNone)
        return esSuccess;
    const std::string text =
        request == TInfoRequest::kHelp ? ProgramHelpText(program) : ProgramVersionLine(program) + "\n";
    // A full disk or a closed pipe must not pass for an answer a script can rely on.
    if (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0) {
        // errno is saved at once, because the fprintf below may change it before strerror reads
        // it.
        const int error = errno;
        std::fprintf(stderr, "%s: could not write to standard output: %s\n", ProgramName(program),
                     std::strerror(error));
        // A help or version text that could not be written ends with the "could not start" status
        // rather than success.
        return esCouldNotStart;
    }
    return esSuccess;
}
