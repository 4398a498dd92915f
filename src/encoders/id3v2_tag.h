// A file's tags as an ID3v2.4 tag, the first thing in an MP3 file.
#pragma once

#include <string>

#include "encoders/tag_set.h"

// The whole tag: header with synchsafe size, then TIT2, TPE1, TALB, COMM, TDRC and TSSE frames in
// UTF-8 (text encoding 3), empty values left out. TDRC is the start in UTC, as ID3v2.4 keeps time.
std::string Id3v2Tag(const TFileTags& tags);
