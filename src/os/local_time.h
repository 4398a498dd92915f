// The calendar time where the user is.
#pragma once

#include <ctime>

// t broken down in the local time zone; false when it cannot be.
bool LocalTime(std::time_t t, std::tm& local);

// Seconds east of UTC of the local time zone at t (daylight saving included); 0 when unknown.
long UtcOffsetSeconds(std::time_t t);

// t broken down in UTC; false when it cannot be.
bool UtcTime(std::time_t t, std::tm& utc);
