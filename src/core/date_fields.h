// The date and time fields that output names and tags expand: %Y %m %d %H %M %S %j %a %b as
// strftime writes them, %% for a percent sign.
#pragma once

#include <ctime>
#include <string>

enum class TDateFieldResult { kOk, kTrailingPercent, kUnknownField };

// text with its fields filled from `when`; on a failure out is left alone and field holds the
// letter that names no field.
TDateFieldResult ExpandDateFields(const std::string& text, const std::tm& when, std::string& out,
                                  char& field);
