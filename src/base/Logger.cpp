#include "base/Logger.h"

#include <sys/time.h>
#include <cstdlib>
#include <ctime>

namespace {
const char* const level_names[5] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

void format_time(char (&buffer)[80], long seconds) {
    time_t t = seconds;
    struct tm local;
    localtime_r(&t, &local);  // reentrant: any thread may log at any time
    strftime(buffer, sizeof buffer, "%F/%T", &local);
}
}  // namespace

FileLoggerEngine::FileLoggerEngine(FILE* f, int l) : file(f), level(l) {
    setvbuf(file, nullptr, _IOLBF, BUFSIZ);
}

// The stream stays open: the C runtime and the sanitizers' checks at exit
// (the leak check among them) still write to standard error after every
// static object is gone, and a report sent to a closed descriptor is lost
// while the process still exits with the sanitizer's status.
FileLoggerEngine::~FileLoggerEngine() { fflush(file); }

FileLoggerEngine& FileLoggerEngine::process_engine() {
    static FileLoggerEngine engine(stderr, 2);
    return engine;
}

void write_log_line(FILE* out, long seconds, long microseconds, int level, const char* message,
                    const char* tag) {
    char when[80];
    format_time(when, seconds);
    // One formatted write: the stream's own lock keeps lines of different
    // threads from interleaving.
    fprintf(out, "%s.%06d %s %s:%s\n", when, static_cast<int>(microseconds), tag, level_names[level],
            message);
}

void FileLoggerEngine::log(int message_level, const char* message, const char* tag) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    write_log_line(file, now.tv_sec, now.tv_usec, message_level, message, tag);
}

Logger::Logger(const char* t) : tag(t) {
    if (!tag) {
        // Deliberately not destroyed: it must not close standard error.
        auto* temporary = new FileLoggerEngine(stderr, 2);
        temporary->log(ERROR, "Initial logger with NULL tag.", "INIT");
        std::exit(255);
    }
    FileLoggerEngine& sink = FileLoggerEngine::process_engine();
    level = sink.level;
    engine = &sink;
}
