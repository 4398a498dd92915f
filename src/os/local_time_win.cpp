#include "os/local_time.h"

bool LocalTime(std::time_t t, std::tm& local) {
    return localtime_s(&local, &t) == 0;
}

long UtcOffsetSeconds(std::time_t t) {
    std::tm local{};
    if (localtime_s(&local, &t) != 0)
        return 0;
    // The local fields read back as if they were UTC differ from t by the offset.
    return static_cast<long>(_mkgmtime(&local) - t);
}

bool UtcTime(std::time_t t, std::tm& utc) {
    return gmtime_s(&utc, &t) == 0;
}
