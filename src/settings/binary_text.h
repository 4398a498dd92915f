// The text form of binary values in INI files: a length group, then one group of four
// characters per three bytes, each group a 24-bit value written six bits at a time, low first.
#pragma once

#include <string>

std::string EncodeBinaryText(const void* data, int size);
// Fills exactly size bytes; false when the text is malformed, too short or of another length.
// Bytes decoded before a failure stay in the buffer.
bool DecodeBinaryText(const std::string& text, void* buffer, int size);
