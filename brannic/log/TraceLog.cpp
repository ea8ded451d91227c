#include "brannic/log/TraceLog.h"

#include <fcntl.h>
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

// The file is reopened for every line so a log that is moved or deleted while the
// program runs starts again; one write() per line keeps lines whole across threads.
void AppendToFile(const std::string& path, const char* line, size_t length)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    LogLine::WriteAll(fd, std::string(line, length));
    ::close(fd);
}
}  // namespace

void TraceChannel::Configure(const std::string& newPath, int newThreshold, int newSinkKind)
{
    threshold = newThreshold;
    path = newPath;
    sinkKind = newSinkKind;
    if (sinkKind == 1)
    {
        sink = [this](const char* line, size_t length) { AppendToFile(path, line, length); };
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0)
        {
            LogLine::WriteAll(fd, "!*#$");
            ::close(fd);
        }
    }
    else
    {
        sink = [](const char* line, size_t length) { LogLine::WriteAll(STDERR_FILENO, std::string(line, length)); };
    }
}

void TraceChannel::Write(const std::string& line) const
{
    if (sink)
        sink(line.data(), line.size());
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
        c->sink = [](const char* line, size_t length) {
            LogLine::WriteAll(STDOUT_FILENO, std::string(line, length));
        };
        return c;
    }();
    return *channel;
}

TraceRecord::TraceRecord(TraceChannel& channel, int level, const char* file, const char* function)
    : m_channel(channel), m_level(level), m_buffer(nullptr)
{
    if (level < channel.threshold)
        return;
    m_buffer = static_cast<char*>(std::calloc(kBufferSize, 1));
    if (m_buffer == nullptr)
        return;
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
        m_channel.Write(LogLine::Compose(file, function, m_level, m_buffer + kMessageOffset));
    std::free(m_buffer);
}

std::string TraceFilePath() { return FS::LogFolder() + "orlutil.supp"; }
}  // namespace Trace
}  // namespace ORLUTIL
