#pragma once
// The library's own levelled trace log: a trace-file channel ("orlutil.supp") and
// a console channel (standard output). Internal to brannic: nothing here is exported.
#include <functional>
#include <memory>
#include <string>

#include "brannic/log/AppendFile.h"
#include "brannic/log/LineQueue.h"
#include "brannic/log/LogLine.h"

namespace ORLUTIL
{
namespace Trace
{
enum Level : int
{
    LEVEL_TRACE = 0,
    LEVEL_DEBUG = 1,
    LEVEL_INFO = 2,
    LEVEL_WARNING = 3,
    LEVEL_ERROR = 4,
    LEVEL_FATAL = 5,
    LEVEL_DISPLAY = 6,
};

class TraceChannel
{
public:
    using Filter = std::function<bool(const char* file, const char* function, int level)>;
    using Sink = std::function<void(const char* line, size_t length)>;

    Filter filter;
    Sink sink;
    std::string path;
    int threshold = 0;
    int sinkKind = 0;
    // The trace file, held open between lines (file sink only).
    LogLine::AppendFile file;
    // Writes the lines of the file and console sinks behind the logging
    // thread; declared after `file`, so it is gone (flushed) before the file.
    std::unique_ptr<LogLine::CLineQueue> queue;

    // sinkKind 1: append each line to `path`, truncating it now and leaving the
    // marker "!*#$"; the file stays open and is created again when it is removed
    // or replaced while the program runs. Any other value: the debug-output sink (standard error here).
    void Configure(const std::string& path, int threshold, int sinkKind);
    void Write(const char* line, size_t length) const;
    // Every line written so far has reached the file or standard output.
    void Flush() const;
};

TraceChannel& TraceFileChannel();
TraceChannel& TraceConsoleChannel();

// One log statement. Built only when the level passes the channel's threshold;
// the line is written when the record ends.
class TraceRecord
{
public:
    TraceRecord(TraceChannel& channel, int level, const char* file, const char* function);
    ~TraceRecord();
    TraceRecord(const TraceRecord&) = delete;
    TraceRecord& operator=(const TraceRecord&) = delete;

    void Format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

private:
    TraceChannel& m_channel;
    int m_level;
    char* m_buffer;  // 4096 bytes: 0-39 file, 40-99 method, 100-4095 message
};

// Where the trace file lives: the program folder when writable, else the
// per-user state folder. Ends with the file name.
std::string TraceFilePath();
}  // namespace Trace
}  // namespace ORLUTIL

#define BRANNIC_FUNC_NAME ::ORLUTIL::LogLine::QualifiedName(__PRETTY_FUNCTION__).c_str()

// BRANNIC_TRACE(channel, level, "format", args...): the level test comes first, so
// a statement below the threshold builds and formats nothing.
#define BRANNIC_TRACE(channel, level, ...)                                                     \
    do                                                                                         \
    {                                                                                          \
        ::ORLUTIL::Trace::TraceChannel& brannicCh_ = (channel);                                \
        if ((level) >= brannicCh_.threshold)                                                   \
        {                                                                                      \
            static const char* const brannicFn_ =                                              \
                ::ORLUTIL::LogLine::KeptQualifiedName(__PRETTY_FUNCTION__);                     \
            ::ORLUTIL::Trace::TraceRecord brannicRec_(brannicCh_, (level), __FILE__, brannicFn_); \
            brannicRec_.Format(__VA_ARGS__);                                                   \
        }                                                                                      \
    } while (0)

#define BRANNIC_LOG_FILE(level, ...) BRANNIC_TRACE(::ORLUTIL::Trace::TraceFileChannel(), level, __VA_ARGS__)
#define BRANNIC_LOG_CONSOLE(level, ...) BRANNIC_TRACE(::ORLUTIL::Trace::TraceConsoleChannel(), level, __VA_ARGS__)
