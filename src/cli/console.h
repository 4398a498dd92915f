// The headless command console: one command line in, one "status<TAB>result" line out.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "engine/recording_session.h"
#include "frontend/status_report.h"

class TRecordServer;
class TSignalWatch;
class TSimulatedInput;

class TConsole {
  public:
    // signals, when given, makes waits end at a request to end the program.
    TConsole(TRecordServer& server, std::ostream& out, TSignalWatch* signals = nullptr);

    // Runs one line and prints exactly one answer line, flushed at once.
    void Run(const std::string& line);
    // What a script's end means: a running recording is stopped.
    void Finish();

    // The recording's rules, as the window has them: a failure (a write error, a lost device), a
    // drive that is nearly full or a limit stops it, and its reason goes to standard error; before
    // a file size limit or "output limit" it goes on in the next numbered file.
    void CheckRecording();
    // Time and size limits and slices of every recording (0 switches one off).
    void SetLimits(const TSessionLimits& limits) { session.SetLimits(limits); }
    // A request to end came in: no further command is run.
    void NoteSignal(int signo);
    int Signal() const { return signal; }
    bool RecordingFailed() const { return failed; }
    // The recording that ended last, for --status.
    const TLastRecording& LastRecording() const { return last; }
    // The exit status for what happened.
    int ExitStatus() const;

  private:
    // Carries out what the session decides; nextLookMs is the recording time until the next look.
    void Look(int64_t nextLookMs);
    void StopFor(const TSessionVerdict& verdict);
    void ContinueInNextFile(const TSessionVerdict& verdict);
    // Lets a fast input on until the recording holds ms of audio (or, with a finite input, its
    // end), a second of audio at a time with a look after each; false when the recording
    // ended, the program is to end or the deadline came first.
    bool RunFastInput(TSimulatedInput& input, long long ms, bool untilDeadline,
                      std::chrono::steady_clock::time_point deadline);
    long long StreamTime();
    // Before a recording ends: its dropouts, if it had any, go to standard error.
    void ReportDropouts();
    int WaitForInput();
    // The simulated input when it is a fast one, else null.
    TSimulatedInput* FastInput();
    // Until the recording holds ms milliseconds of audio (as fast as a fast input goes).
    int WaitForStreamTime(long long ms);
    int Sleep(int ms);
    int RunConsoleWord(const std::string& word, const std::string& rest, bool& handled);
    // Takes a waiting signal, if any; true when the program is to end.
    bool Interrupted();

    TRecordServer& server;
    std::ostream& out;
    TSignalWatch* signals;
    TRecordingSession session;
    int signal = 0;
    bool failed = false;
    TLastRecording last;
};
