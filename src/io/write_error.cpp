/*
 * Builds the sentence for a failed write and throws it as EEngineError; when err is zero, the
 * reason is left out.
 */
#include "io/write_error.h"

#include <cstring>

#include "core/engine_error.h"

std::string WriteErrorText(const std::string& fileName, int err) {
    std::string text = "Could not write to \"" + fileName + "\"";
    if (err != 0) {
        text += ": ";
        text += std::strerror(err);
    }
    return text + ".";
}

void ThrowWriteError(const std::string& fileName, int err) {
    throw EEngineError(WriteErrorText(fileName, err));
}
