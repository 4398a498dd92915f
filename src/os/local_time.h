// The calendar time where the user is.
#pragma once

#include <ctime>

// t broken down in the local time zone; false when it cannot be.
bool LocalTime(std::time_t t, std::tm& local);
