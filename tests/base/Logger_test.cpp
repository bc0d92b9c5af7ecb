/*
 * Checks the layout of a log line, the level filter, and two behaviours of the whole process:
 * ending on a null tag and leaving standard error open. The line writer takes its time and its
 * stream as arguments, so its output is captured in memory and compared whole. The filter is
 * watched through a recording engine put in place of the logger's own.
 */
#include "base/Logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "support/TestSupport.h"

namespace {
std::string line_for(long seconds, long micros, int level, const char* message, const char* tag) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    // The buffer and size are only final after fclose, and the buffer is then the caller's to free
    // once copied.
    write_log_line(out, seconds, micros, level, message, tag);
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

// Seconds since the epoch of a local time, so the test holds in any zone.
long local_seconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // Lets mktime decide on daylight saving; a fixed 0 would shift July by an hour in zones that
    // have it.
    t.tm_isdst = -1;
    return long(mktime(&t));
}

class RecordingEngine : public LoggerEngine {
public:
    void log(int level, const char* message, const char* tag) override {
        lines += std::to_string(level) + tag + message + "|";
    }
    std::string lines;
};
}  // namespace

TEST(Logging, LineFormat) {
    const long when = local_seconds(2021, 7, 4, 9, 5, 7);
    // Microseconds are padded to six digits and level names to five characters. A newline is added
    // even to a message that ends in one.
    const struct {
        long micros;
        int level;
        const char* message;
        const char* expected;
    } cases[] = {
        {42, Logger::WARN, "message", "2021-07-04/09:05:07.000042 Trimmer WARN :message\n"},
        {999999, Logger::ERROR, "x", "2021-07-04/09:05:07.999999 Trimmer ERROR:x\n"},
        {0, Logger::INFO, "ends\n", "2021-07-04/09:05:07.000000 Trimmer INFO :ends\n\n"},
        {100000, Logger::DEBUG, "", "2021-07-04/09:05:07.100000 Trimmer DEBUG:\n"},
        {7, Logger::TRACE, "t", "2021-07-04/09:05:07.000007 Trimmer TRACE:t\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line_for(when, c.micros, c.level, c.message, "Trimmer"), c.expected);
}

TEST(Logging, LoggersTakeTheProcessLevelAndDropHigherLevels) {
    Logger logger("Rozazazedu");
    EXPECT_EQ(logger.level, 2);
    EXPECT_EQ(logger.engine, &FileLoggerEngine::process_engine());

    RecordingEngine recording;
    logger.engine = &recording;
    // Lower numbers are more severe: at level 2, messages 0 to 2 pass and 3 and 4 are dropped.
    for (int level = 0; level <= 4; ++level) logger.log(level, "m");
    EXPECT_EQ(recording.lines, "0Rozazazedum|1Rozazazedum|2Rozazazedum|");
    // A dropped message is never read.
    logger.log(Logger::DEBUG, reinterpret_cast<const char*>(1));
}

TEST(Logging, NullTagEndsTheProcess) {
    EXPECT_EXIT(Logger(nullptr), testing::ExitedWithCode(255),
                "^[0-9]{4}-[0-9]{2}-[0-9]{2}/[0-9:]{8}\\.[0-9]{6} INIT ERROR:Initial logger with "
                "NULL tag\\.\n$");
}

// What runs after the sink is gone (the sanitizers' leak check at exit)
// still reaches standard error.
TEST(Logging, EndingTheSinkKeepsStandardErrorOpen) {
    // The inner braces end the sink before the write. _exit does not flush stdio, hence the
    // explicit fflush.
    EXPECT_EXIT(
        {
            { FileLoggerEngine sink(stderr, Logger::INFO); }
            fprintf(stderr, "written after the sink\n");
            fflush(stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), "^written after the sink\n$");
}
