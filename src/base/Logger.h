#pragma once
#include <cstdio>

// Diagnostic lines of the assembly and calling units. One process-wide sink on
// standard error; one tagged Logger per source unit that logs.

class LoggerEngine {
public:
    virtual ~LoggerEngine() = default;
    virtual void log(int level, const char* message, const char* tag) = 0;
};

class FileLoggerEngine : public LoggerEngine {
public:
    FileLoggerEngine(FILE* file, int level);
    ~FileLoggerEngine() override;  // flushes the stream, which stays open
    void log(int level, const char* message, const char* tag) override;

    // The process-wide sink: standard error at level 2. Touched first of all
    // static objects, so it is also destroyed last and flushes standard error
    // after every other object has had its say.
    static FileLoggerEngine& process_engine();

    FILE* file;
    int level;
};

class Logger {
public:
    enum Level { ERROR = 0, WARN = 1, INFO = 2, DEBUG = 3, TRACE = 4 };

    explicit Logger(const char* tag);

    // The level test is inline so that a dropped message costs no call.
    void log(int message_level, const char* message) {
        if (message_level <= level) engine->log(message_level, message, tag);
    }

    int level = 0;
    LoggerEngine* engine = nullptr;
    const char* tag;
};

// Writes one log line for the given wall-clock time (seconds since the epoch,
// shown in local time, and microseconds) in one formatted write.
void write_log_line(FILE* out, long seconds, long microseconds, int level, const char* message,
                    const char* tag);
