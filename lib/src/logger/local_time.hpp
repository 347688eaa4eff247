// Calendar fields of a moment in the system's time zone.
#pragma once

#include <ctime>

namespace qorinlib::logger {

// Thread-safe: never touches the shared buffer of std::localtime.
std::tm local_calendar_time(std::time_t moment);

}  // namespace qorinlib::logger
