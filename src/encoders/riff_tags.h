// A file's tags as a RIFF "LIST" chunk of type "INFO".
#pragma once

#include <utility>

#include "encoders/tag_set.h"

class TRiffWriter;

// INAM, IART, IPRD, ICMT, ICRD and ISFT, each a zero-terminated text padded to an even size; empty
// values are left out. Written ahead of the data chunk, so the data stays the last chunk: the sizes
// the writer keeps current while recording still describe a file cut off by a crash.
void WriteInfoList(TRiffWriter& file, const TFileTags& tags);
