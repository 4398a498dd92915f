#include "platform/output_lock.h"

// Windows: a file being written is not shared for writing by another program's recording, and
// the replacing rename fails while it is open, so no lock of its own is taken.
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
