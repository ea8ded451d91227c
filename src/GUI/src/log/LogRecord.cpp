/*
 * Builds one log line in a heap buffer. The constructor claims the buffer only when the level is
 * enabled, and stores the cut file base name and the method name. Format writes the message, and
 * the destructor composes the line, writes it and frees the buffer.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "src/GUI/src/log/Logger.h"

namespace
{
constexpr size_t kBufferSize = 4096;
constexpr size_t kFileOffset = 0;
constexpr size_t kFunctionOffset = 40;
constexpr size_t kMessageOffset = 100;
}  // namespace

CLogRecord::CLogRecord(int level, const char* file, const char* function) : m_level(level), m_buffer(nullptr)
{
    if (!CLogger::Instance().IsEnabled(level))
        return;
    // A null buffer, from a disabled level or a failed allocation, turns both Format and the
    // destructor into no-ops.
    m_buffer = static_cast<char*>(std::malloc(kBufferSize));
    if (m_buffer == nullptr)
        return;
    m_buffer[kMessageOffset] = '\0';  // a record never formatted has an empty message
    ORLUTIL::LogLine::CopyCut(m_buffer + kFileOffset, ORLUTIL::LogLine::BaseName(file),
                              ORLUTIL::LogLine::kFileNameMax);
    ORLUTIL::LogLine::CopyCut(m_buffer + kFunctionOffset, function, ORLUTIL::LogLine::kFunctionMax);
}

void CLogRecord::Format(const char* format, ...)
{
    if (m_buffer == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    // A longer message is cut; vsnprintf keeps the area zero-terminated.
    std::vsnprintf(m_buffer + kMessageOffset, ORLUTIL::LogLine::kMessageMax + 1, format, args);
    va_end(args);
}

CLogRecord::~CLogRecord()
{
    if (m_buffer == nullptr)
        return;
    const CLogger& logger = CLogger::Instance();
    // The threshold is checked again because it may have been raised since construction; the line
    // is then dropped, but the buffer is still freed.
    if (logger.IsEnabled(m_level))
    {
        char line[ORLUTIL::LogLine::kLineMax + 1];
        ORLUTIL::LogLine::ComposeInto(line, m_buffer + kFileOffset, m_buffer + kFunctionOffset, m_level,
                                      m_buffer + kMessageOffset);
        logger.Write(line);
    }
    std::free(m_buffer);
}
