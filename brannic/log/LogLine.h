#pragma once
// One log-line format for the whole system: the utility library's trace log and
// the program log both compose their lines here. Header-only on purpose, so the
// program shares the code without the library exporting it.
//
//   ThreadId=<tid> [MM-DD hh:mm:ss][<file base name>][<method>]:(<LEVEL>) <message>\r\n
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace ORLUTIL
{
namespace LogLine
{
enum : int
{
    kFileNameMax = 39,
    kFunctionMax = 59,
    kMessageMax = 3995,
};

inline const char* LevelName(int level)
{
    static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "FATAL", "DISPLAY"};
    return (level >= 0 && level <= 6) ? kNames[level] : "UNKNOWN";
}

// The text after the last '/' or '\'.
inline const char* BaseName(const char* file)
{
    if (file == nullptr)
        return "";
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

// Reduces a __PRETTY_FUNCTION__ text ("void ns::Class::Method(int) const") to the
// qualified name ("ns::Class::Method"), the way the log names methods.
inline std::string QualifiedName(const char* pretty)
{
    if (pretty == nullptr)
        return std::string();
    const size_t len = std::strlen(pretty);
    // The parameter list opens at the first '(' outside template brackets.
    int depth = 0;
    size_t open = len;
    for (size_t i = 0; i < len; ++i)
    {
        const char c = pretty[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0)
        {
            // "operator()" keeps its own pair of parentheses.
            if (i >= 8 && std::strncmp(pretty + i - 8, "operator", 8) == 0 && i + 1 < len && pretty[i + 1] == ')')
            {
                ++i;
                continue;
            }
            open = i;
            break;
        }
    }
    // The name starts after the last blank outside template brackets.
    size_t start = 0;
    depth = 0;
    for (size_t i = open; i-- > 0;)
    {
        const char c = pretty[i];
        if (c == '>')
            ++depth;
        else if (c == '<' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
        {
            start = i + 1;
            break;
        }
    }
    return std::string(pretty + start, open - start);
}

inline long CurrentThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Copies at most `max` characters of `src` into `dst` (room for max + 1).
inline void CopyCut(char* dst, const char* src, size_t max)
{
    size_t n = src ? std::strlen(src) : 0;
    if (n > max)
        n = max;
    if (n)
        std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Composes one whole line (the time is taken now, in local time).
inline std::string Compose(const char* baseName, const char* function, int level, const char* message)
{
    const time_t now = ::time(nullptr);
    struct tm lt;
    ::localtime_r(&now, &lt);
    char head[160];
    int n = std::snprintf(head, sizeof head, "ThreadId=%ld [%02d-%02d %02d:%02d:%02d][", CurrentThreadId(),
                          lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
    std::string line;
    line.reserve(static_cast<size_t>(n) + 140 + (message ? std::strlen(message) : 0));
    line.append(head, static_cast<size_t>(n));
    line.append(baseName ? baseName : "");
    line.append("][");
    line.append(function ? function : "");
    line.append("]:(");
    line.append(LevelName(level));
    line.append(") ");
    line.append(message ? message : "");
    line.append("\r\n");
    return line;
}

// Writes the whole line with as few write() calls as the kernel allows (one, for
// any regular file or terminal), retrying on interruption.
inline bool WriteAll(int fd, const std::string& line)
{
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    return true;
}
}  // namespace LogLine
}  // namespace ORLUTIL
