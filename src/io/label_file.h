// The dropout labels beside a recording ("<file>.labels.txt"). They must never hold the
// recording up: only a regular file is written or removed, and something else planted under the
// name (a FIFO, a device, a link) is refused at once, never waited on.
#pragma once

#include <cstddef>
#include <string>

class TLabelFile {
  public:
    TLabelFile() = default;
    ~TLabelFile() { Close(); }
    TLabelFile(const TLabelFile&) = delete;
    TLabelFile& operator=(const TLabelFile&) = delete;

    // Starts path empty; 0, or an errno value (ESPIPE: it is not a regular file).
    int Create(const std::string& path);
    bool IsOpen() const { return fd >= 0; }
    // Appends bytes whole; 0 or an errno value.
    int Append(const char* text, size_t bytes);
    void Close();

    // An earlier recording's labels, which no longer describe the file of their name.
    static void RemoveStale(const std::string& path);

  private:
    int fd = -1;
};

// The sentence for labels that could not be written to path.
std::string LabelErrorText(const std::string& path, int err);
