#include "brannic/log/TraceLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "brannic/fs/ProgramFolder.h"

namespace ORLUTIL
{
namespace Trace
{
namespace
{
constexpr size_t kBufferSize = 4096;
constexpr size_t kFileOffset = 0;
constexpr size_t kFunctionOffset = 40;
constexpr size_t kMessageOffset = 100;

// The record buffer of each thread, so a log statement allocates nothing. A
// record built while the thread's own is in use (a log statement inside the
// arguments of another) takes one from the heap.
thread_local char t_recordBuffer[kBufferSize];
thread_local bool t_recordBufferBusy = false;
}  // namespace

void TraceChannel::Configure(const std::string& newPath, int newThreshold, int newSinkKind)
{
    threshold = newThreshold;
    path = newPath;
    sinkKind = newSinkKind;
    // Lines of an earlier set-up belong to the file they were written for.
    queue.reset();
    if (sinkKind == 1)
    {
        file.Start(path, "!*#$");
        // One write() per line took longer than the work most lines report
        // (a send of a small frame): lines are written behind, in batches.
        queue.reset(new LogLine::CLineQueue([this](const char* text, size_t length) { file.Append(text, length); }));
        LogLine::CLineQueue* lines = queue.get();
        sink = [lines](const char* line, size_t length) { lines->Push(line, length); };
    }
    else
    {
        sink = [](const char* line, size_t length) { LogLine::WriteAll(STDERR_FILENO, line, length); };
    }
}

void TraceChannel::Flush() const
{
    if (queue)
        queue->Flush();
}

void TraceChannel::Write(const char* line, size_t length) const
{
    if (sink)
        sink(line, length);
}

TraceChannel& TraceFileChannel()
{
    // Never destroyed: static objects of other modules may log while the process exits.
    static TraceChannel* channel = new TraceChannel();
    return *channel;
}

TraceChannel& TraceConsoleChannel()
{
    static TraceChannel* channel = [] {
        auto* c = new TraceChannel();
        // Standard output, written behind like the trace file: the TLS client
        // logs every send here.
        c->queue.reset(new LogLine::CLineQueue(
            [](const char* text, size_t length) { LogLine::WriteAll(STDOUT_FILENO, text, length); }));
        LogLine::CLineQueue* lines = c->queue.get();
        c->sink = [lines](const char* line, size_t length) { lines->Push(line, length); };
        return c;
    }();
    return *channel;
}

TraceRecord::TraceRecord(TraceChannel& channel, int level, const char* file, const char* function)
    : m_channel(channel), m_level(level), m_buffer(nullptr)
{
    if (level < channel.threshold)
        return;
    if (!t_recordBufferBusy)
    {
        t_recordBufferBusy = true;
        m_buffer = t_recordBuffer;
    }
    else
    {
        m_buffer = static_cast<char*>(std::malloc(kBufferSize));
        if (m_buffer == nullptr)
            return;
    }
    m_buffer[kMessageOffset] = '\0';  // a record never formatted has an empty message
    LogLine::CopyCut(m_buffer + kFileOffset, LogLine::BaseName(file), LogLine::kFileNameMax);
    LogLine::CopyCut(m_buffer + kFunctionOffset, function, LogLine::kFunctionMax);
}

void TraceRecord::Format(const char* fmt, ...)
{
    if (m_buffer == nullptr || fmt == nullptr)
        return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(m_buffer + kMessageOffset, LogLine::kMessageMax + 1, fmt, args);
    va_end(args);
}

TraceRecord::~TraceRecord()
{
    if (m_buffer == nullptr)
        return;
    const char* file = m_buffer + kFileOffset;
    const char* function = m_buffer + kFunctionOffset;
    if (!m_channel.filter || m_channel.filter(file, function, m_level))
    {
        char line[LogLine::kLineMax + 1];
        m_channel.Write(line, LogLine::ComposeInto(line, file, function, m_level, m_buffer + kMessageOffset));
    }
    if (m_buffer == t_recordBuffer)
        t_recordBufferBusy = false;
    else
        std::free(m_buffer);
}

std::string TraceFilePath() { return FS::LogFolder() + "orlutil.supp"; }
}  // namespace Trace
}  // namespace ORLUTIL
