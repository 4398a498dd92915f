// Exit statuses of both programs, so schedulers can tell a failure from success.
#pragma once

enum TExitStatus : int {
    esSuccess = 0,
    // A recording stopped on an error (disk full, device lost, a failed write).
    esRecordingFailed = 1,
    // The recording, or the program itself, could not start.
    esCouldNotStart = 2,
    // A later start could not hand its command line to the running copy.
    esNoRunningCopy = 3,
};
