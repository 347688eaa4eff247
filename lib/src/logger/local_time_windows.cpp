/*
 * Converts through Microsoft's localtime_s, which takes the result pointer first.
 */
#include <time.h>

#include "local_time.hpp"

namespace qorinlib::logger {

std::tm local_calendar_time(std::time_t moment) {
    std::tm fields{};
    ::localtime_s(&fields, &moment);
    return fields;
}

}  // namespace qorinlib::logger
