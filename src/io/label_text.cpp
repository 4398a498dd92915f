// The sentence is the same on every system; only opening and writing the file differ.
#include "io/label_file.h"

#include <cerrno>
#include <cstring>
#include <string>

std::string LabelErrorText(const std::string& path, int err) {
    std::string text = "The dropouts could not be marked in \"" + path + "\": ";
    text += err == ESPIPE ? "it is not a regular file" : std::strerror(err);
    return text + ".";
}
