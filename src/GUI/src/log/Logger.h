#pragma once
// The program log: one levelled trace for the whole executable, written from any
// thread. A statement below the threshold costs one integer comparison; a record
// at or above it becomes one line (the utility library's line format) that is
// appended to "kestovapc.supp" with a single write() on the open file.
#include <atomic>
#include <string>

#include "brannic/log/LogLine.h"

enum LogLevel : int
{
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
    LOG_LEVEL_DISPLAY = 6,
};

class CLogger
{
public:
    using Output = void (*)(const char* line);

    // The process-wide logger. Built on first use and never destroyed: static
    // objects (the life-cycle object among them) log from their destructors
    // while the process exits, in whatever order those run.
    static CLogger& Instance();

    // Stores the threshold and the path. Mode 1 writes to the file at `path`,
    // which is emptied now, starts with the marker "!*#$" and stays open (it is
    // created again when removed or replaced while the program runs); any other mode
    // writes to the debug output (standard error). Called once at start-up,
    // before any worker thread runs.
    void SetOutput(std::string path, int threshold, int mode);

    // "kestovapc.supp" in the log folder (next to the program when that is
    // writable, else the per-user state folder).
    static std::string DefaultPath();

    bool IsEnabled(int level) const { return level >= m_threshold.load(std::memory_order_relaxed); }
    int Threshold() const { return m_threshold.load(std::memory_order_relaxed); }
    const std::string& Path() const { return m_path; }

    // Hands one whole line to the selected writer; dropped when none is set.
    void Write(const char* line) const;

    static void WriteToFile(const char* line);
    static void WriteToDebugger(const char* line);

private:
    CLogger() = default;
    ~CLogger() = default;
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    std::atomic<Output> m_output{nullptr};
    std::string m_path;
    std::atomic<int> m_threshold{0};
};

// One log statement in flight, on its caller's stack. The line is written when
// the record is destroyed.
class CLogRecord
{
public:
    CLogRecord(int level, const char* file, const char* function);
    ~CLogRecord();
    CLogRecord(const CLogRecord&) = delete;
    CLogRecord& operator=(const CLogRecord&) = delete;

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    int m_level;
    char* m_buffer;  // 4096 bytes: 0-39 file, 40-99 method, 100-4095 message
};

#define LOG_FUNC_NAME ::ORLUTIL::LogLine::QualifiedName(__PRETTY_FUNCTION__).c_str()

// LOG_WRITE(level, "format", args...): below the threshold neither the record
// nor any argument is evaluated.
#define LOG_WRITE(level, ...)                                                       \
    do                                                                              \
    {                                                                               \
        const int corvaneLogLevel_ = (level);                                       \
        if (::CLogger::Instance().IsEnabled(corvaneLogLevel_))                      \
        {                                                                           \
            static const char* const corvaneLogFn_ =                               \
                ::ORLUTIL::LogLine::KeptQualifiedName(__PRETTY_FUNCTION__);         \
            ::CLogRecord corvaneLogRec_(corvaneLogLevel_, __FILE__, corvaneLogFn_); \
            corvaneLogRec_.Format(__VA_ARGS__);                                     \
        }                                                                           \
    } while (0)
