// A file's tags as an APEv2 tag, the last thing in a Monkey's Audio file.
#pragma once

#include <string>

#include "encoders/tag_set.h"

// Header, items and footer: Title, Artist, Album, Comment, Year (the start, ISO 8601) and Encoder,
// UTF-8 text items, empty values left out.
std::string ApeTag(const TFileTags& tags);

// Puts tag at the end of the finished file at path; 0 or the errno value of the failure, after
// which the file is cut back to what it was.
int AppendTag(const std::string& path, const std::string& tag);
