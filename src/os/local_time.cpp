/*
 * Thin wrappers over the reentrant localtime_r and gmtime_r; the offset comes from glibc's
 * tm_gmtoff field.
 */
#include "os/local_time.h"

bool LocalTime(std::time_t t, std::tm& local) {
    return localtime_r(&t, &local) != nullptr;
}

long UtcOffsetSeconds(std::time_t t) {
    std::tm local{};
    return localtime_r(&t, &local) != nullptr ? local.tm_gmtoff : 0;
}

bool UtcTime(std::time_t t, std::tm& utc) {
    return gmtime_r(&t, &utc) != nullptr;
}
