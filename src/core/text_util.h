// Small text helpers shared by every command receptor and the settings layers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes leading and trailing characters whose code is 32 or less.
std::string TrimText(std::string_view s);
// ASCII-only case mapping: bytes above 127 are left as they are.
std::string LowerText(std::string_view s);
std::string UpperText(std::string_view s);
bool SameTextNoCase(std::string_view a, std::string_view b);

// The value of a hexadecimal digit, or -1.
int HexDigitValue(char c);

// Signed 32-bit integer: optional leading blanks, sign, decimal digits, or hexadecimal
// digits after "$", "x", "X" or "0x". The whole text must be used.
bool ParseInt32(std::string_view s, int32_t& value);
// Finite decimal floating point: sign, digits, optional "." and fraction, optional exponent.
// Independent of the process locale.
bool ParseDouble(std::string_view s, double& value);
// The text of "%lf": six decimals and "." as the decimal point, whatever the locale.
std::string FormatFixed6(double value);
