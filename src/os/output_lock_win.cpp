#include "os/output_lock.h"

// Windows: not held yet; a second recording to the same file is not refused there.
int TOutputLock::Take(const std::string&) {
    return 0;
}

void TOutputLock::Release() {
    fd = -1;
    lockPath.clear();
}

bool TOutputLock::IsHeld(const std::string&) {
    return false;
}
