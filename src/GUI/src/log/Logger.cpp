#include "src/GUI/src/log/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "brannic/fs/ProgramFolder.h"

namespace
{
// The file may hold user names: only its owner reads it.
constexpr mode_t kLogFileMode = 0600;

int OpenLog(const std::string& path, int extraFlags)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | extraFlags, kLogFileMode);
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
        const int fd = OpenLog(m_path, O_TRUNC);
        if (fd >= 0)
        {
            // A file left by an older run may carry wider rights.
            ::fchmod(fd, kLogFileMode);
            ORLUTIL::LogLine::WriteAll(fd, "!*#$");
            ::close(fd);
        }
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
    // Opened per line and appended with one write(), so lines of different
    // threads never interleave and no handle stays open between lines.
    const int fd = OpenLog(Instance().Path(), O_APPEND);
    if (fd < 0)
        return;
    ORLUTIL::LogLine::WriteAll(fd, std::string(line));
    ::close(fd);
}

void CLogger::WriteToDebugger(const char* line)
{
    ORLUTIL::LogLine::WriteAll(STDERR_FILENO, std::string(line));
}
