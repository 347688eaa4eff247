/*
 * Pins the exact text of log lines, elapsed times and numbered file names, mostly with tables of
 * input and expected output. Instants are built in UTC and turned into local time through the TZ
 * variable, which is process-wide and stays set after a case, so each line case sets its own zone
 * before formatting. One test depends on no logger being installed in this process; a test added
 * here that installs one could break it.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "qorinlib/log_archive.hpp"
#include "qorinlib/logger.hpp"
#include "qorinlib/rolling_log_file.hpp"

namespace {

using namespace std::chrono;
using qorinlib::logger::LogLevel;

// A fixed zone for the whole process, so the expected local times are exact.
void use_time_zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
}

system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s,
                             nanoseconds fraction) {
    // sys_days counts days of the UTC calendar, so TZ has no influence on the instant. The cast is
    // needed because the system clock's tick may be coarser than a nanosecond.
    const sys_days date = year{y} / month{mo} / std::chrono::day{d};
    return time_point_cast<system_clock::duration>(date + hours{h} + minutes{mi} + seconds{s} +
                                                   fraction);
}

struct LineCase {
    const char* zone;
    system_clock::time_point now;
    LogLevel level;
    const char* message;
    const char* expected;
};

TEST(LogLineFormat, TimestampLevelAndMessage) {
    // The last two rows cross a date line: 22:30 UTC plus three hours is 01:30 on 1 January, and
    // 02:00 on 1 March minus five hours is 21:00 on 29 February, 2024 being a leap year. Braces in
    // a message are plain text and must come out unchanged.
    const LineCase cases[] = {
        {"UTC0", utc(2024, 5, 1, 13, 45, 7, milliseconds{123}), LogLevel::Info,
         "client connected from: 192.0.2.7:7001",
         "--2024-05-01--13:45:07.123--INFO client connected from: 192.0.2.7:7001"},
        {"UTC0", utc(2024, 5, 1, 13, 45, 7, milliseconds{123}), LogLevel::Warn, "w",
         "--2024-05-01--13:45:07.123--WARN w"},
        {"UTC0", utc(2024, 5, 1, 13, 45, 7, {}), LogLevel::Error, "",
         "--2024-05-01--13:45:07.000--ERROR "},
        // Milliseconds are cut, never carried into the next second.
        {"UTC0", utc(2024, 12, 31, 12, 0, 0, microseconds{999'600}), LogLevel::Info, "m",
         "--2024-12-31--12:00:00.999--INFO m"},
        {"UTC0", utc(2023, 12, 31, 23, 59, 59, nanoseconds{999'999'999}), LogLevel::Debug, "m",
         "--2023-12-31--23:59:59.999--DEBUG m"},
        {"UTC0", utc(2024, 1, 2, 3, 4, 5, milliseconds{6}), LogLevel::Trace, "m",
         "--2024-01-02--03:04:05.006--TRACE m"},
        // The zone's offset is applied but not shown (POSIX "XXX-3" is UTC+3).
        {"XXX-3", utc(2024, 12, 31, 22, 30, 0, milliseconds{5}), LogLevel::Info, "m",
         "--2025-01-01--01:30:00.005--INFO m"},
        {"XXX+5", utc(2024, 3, 1, 2, 0, 0, {}), LogLevel::Info, "{} stays",
         "--2024-02-29--21:00:00.000--INFO {} stays"},
    };
    for (const LineCase& c : cases) {
        use_time_zone(c.zone);
        const std::string line = qorinlib::logger::format_log_line(c.level, c.message, c.now);
        EXPECT_EQ(line, c.expected);
        // Two dashes, ten date characters, two dashes and twelve time characters add up to 26,
        // where the closing pair of dashes starts.
        EXPECT_EQ(line.find("--", 26), 26u) << "timestamp is 28 characters: " << line;
    }
}

TEST(LogLineFormat, NothingPassesBeforeInstallation) {
    // Nothing is installed in this process: every record is discarded at the call.
    for (LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug}) {
        EXPECT_FALSE(qorinlib::logger::enabled(level));
    }
    bool formatted = false;
    auto touch = [&] {
        formatted = true;
        return 1;
    };
    // The macro has to test the level before it evaluates its arguments; an ordinary function call
    // would run touch() first and set the flag.
    QLOG_ERROR("{}", touch());
    EXPECT_FALSE(formatted) << "arguments must not be evaluated below the level";
}

TEST(LogElapsedTime, LargestUnitAndTrimmedFraction) {
    // The unit is the largest one that gives at least 1, with trailing zeros of the fraction
    // dropped: 1,250 microseconds become "1.25ms". Seconds are the top unit, so two minutes stay
    // "120s", and zero falls to "0ns".
    const std::pair<nanoseconds, const char*> cases[] = {
        {milliseconds{2500}, "2.5s"},
        {milliseconds{1} + microseconds{250}, "1.25ms"},
        {seconds{3}, "3s"},
        {microseconds{15}, "15\u00B5s"},
        {nanoseconds{999}, "999ns"},
        {nanoseconds{0}, "0ns"},
        {nanoseconds{1'000'000'001}, "1.000000001s"},
        {nanoseconds{1'001}, "1.001\u00B5s"},
        {minutes{2}, "120s"},
    };
    for (const auto& [elapsed, expected] : cases) {
        EXPECT_EQ(qorinlib::logger::elapsed_time_text(elapsed), expected);
    }
}

TEST(LogNumberedNames, StemLosesEveryTrailingLog) {
    struct NameCase {
        const char* path;
        std::uint32_t n;
        const char* rotated;
        const char* archive;
    };
    // Only ".log" endings are removed, and only at the end of the path: "a.log.log" loses both,
    // "x.txt" keeps its extension, and the directory "dir.log" is left alone.
    const NameCase cases[] = {
        {"log/qorin_tls_server.log", 1, "log/qorin_tls_server_1.log",
         "log/qorin_tls_server_1.log.tar.gz"},
        {"x.txt", 2, "x.txt_2.log", "x.txt_2.log.tar.gz"},
        {"a.log.log", 10, "a_10.log", "a_10.log.tar.gz"},
        {"dir.log/app", 1, "dir.log/app_1.log", "dir.log/app_1.log.tar.gz"},
    };
    for (const NameCase& c : cases) {
        const qorinlib::logger::NumberedLogNames names(c.path);
        EXPECT_EQ(names.rotated(c.n), c.rotated);
        EXPECT_EQ(names.archive(c.n), c.archive);
    }
}

}  // namespace
