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
#include <pthread.h>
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

// A copy of `text` that lives to the end of the process.
inline const char* KeptText(const std::string& text)
{
    char* kept = new char[text.size() + 1];
    std::memcpy(kept, text.c_str(), text.size() + 1);
    return kept;
}

// The qualified name as a text that lives to the end of the process: a log
// statement works it out once, at its first run, and keeps it (log statements
// may still run while static objects are being destroyed).
inline const char* KeptQualifiedName(const char* pretty)
{
    return KeptText(QualifiedName(pretty));
}

// The calling thread's kernel id, asked of the kernel once per thread. A child
// of fork() asks again: its one thread has an id of its own.
inline thread_local long t_threadId = 0;
inline void ForgetThreadId() { t_threadId = 0; }
inline long CurrentThreadId()
{
    if (t_threadId == 0)
    {
        static const int forkHook = ::pthread_atfork(nullptr, nullptr, &ForgetThreadId);
        (void)forkHook;
        t_threadId = static_cast<long>(::syscall(SYS_gettid));
    }
    return t_threadId;
}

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

// Room for any line: the head (thread id and time), the two names cut to their
// limits, the level name and the longest message.
constexpr size_t kLineMax = 64 + kFileNameMax + kFunctionMax + 16 + kMessageMax + 2;

// Composes one whole line into `out` (room for kLineMax + 1 characters) and
// returns its length. The time is taken now, in local time; a piece longer
// than its limit is cut.
inline size_t ComposeInto(char* out, const char* baseName, const char* function, int level, const char* message)
{
    // The local time changes once a second: each thread works it out again
    // only then (localtime_r takes a process-wide lock on every call).
    static thread_local time_t lastSecond = -1;
    static thread_local struct tm lt;
    const time_t now = ::time(nullptr);
    if (now != lastSecond)
    {
        ::localtime_r(&now, &lt);
        lastSecond = now;
    }
    size_t n = static_cast<size_t>(std::snprintf(out, 64, "ThreadId=%ld [%02d-%02d %02d:%02d:%02d][",
                                                 CurrentThreadId(), lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
                                                 lt.tm_min, lt.tm_sec));
    auto put = [out, &n](const char* piece, size_t max)
    {
        const size_t k = piece ? ::strnlen(piece, max) : 0;
        std::memcpy(out + n, piece, k);
        n += k;
    };
    put(baseName, kFileNameMax);
    put("][", 2);
    put(function, kFunctionMax);
    put("]:(", 3);
    put(LevelName(level), 8);
    put(") ", 2);
    put(message, kMessageMax);
    put("\r\n", 2);
    out[n] = '\0';
    return n;
}

inline std::string Compose(const char* baseName, const char* function, int level, const char* message)
{
    char line[kLineMax + 1];
    return std::string(line, ComposeInto(line, baseName, function, level, message));
}

// Writes the whole text with as few write() calls as the kernel allows (one,
// for any regular file or terminal), retrying on interruption.
inline bool WriteAll(int fd, const char* p, size_t left)
{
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

inline bool WriteAll(int fd, const std::string& line) { return WriteAll(fd, line.data(), line.size()); }
}  // namespace LogLine
}  // namespace ORLUTIL
