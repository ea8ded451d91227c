#include "src/GUI/src/log/Logger.h"

#include <unistd.h>

#include <cstring>
#include <new>

#include "brannic/fs/ProgramFolder.h"
#include "brannic/log/AppendFile.h"

namespace
{
// The log file, held open between lines. Like the logger, never destroyed.
ORLUTIL::LogLine::AppendFile& LogFile()
{
    alignas(ORLUTIL::LogLine::AppendFile) static unsigned char storage[sizeof(ORLUTIL::LogLine::AppendFile)];
    static ORLUTIL::LogLine::AppendFile* const file = new (storage) ORLUTIL::LogLine::AppendFile();
    return *file;
}
}  // namespace

CLogger& CLogger::Instance()
{
    // Constructed in static storage and never destroyed, so logging keeps working
    // until the very end of the process without a heap object to leak.
    alignas(CLogger) static unsigned char storage[sizeof(CLogger)];
    static CLogger* const logger = new (storage) CLogger();
    return *logger;
}

std::string CLogger::DefaultPath()
{
    return ORLUTIL::FS::LogFolder() + "kestovapc.supp";
}

void CLogger::SetOutput(std::string path, int threshold, int mode)
{
    m_path = std::move(path);
    m_threshold.store(threshold, std::memory_order_relaxed);
    if (mode == 1)
    {
        LogFile().Start(m_path, "!*#$");
        m_output.store(&CLogger::WriteToFile, std::memory_order_release);
    }
    else
    {
        m_output.store(&CLogger::WriteToDebugger, std::memory_order_release);
    }
}

void CLogger::Write(const char* line) const
{
    const Output output = m_output.load(std::memory_order_acquire);
    if (output != nullptr && line != nullptr)
        output(line);
}

void CLogger::WriteToFile(const char* line)
{
    // One write() per line on the open file: lines of different threads never
    // interleave.
    LogFile().Append(line, std::strlen(line));
}

void CLogger::WriteToDebugger(const char* line)
{
    ORLUTIL::LogLine::WriteAll(STDERR_FILENO, line, std::strlen(line));
}
