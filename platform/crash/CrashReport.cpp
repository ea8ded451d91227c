#include "platform/crash/CrashReport.h"
#include "platform/SanitizerBuild.h"

#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include "brannic/fs/ProgramFolder.h"

namespace PlatformNS
{
namespace
{
constexpr size_t kPathMax = 4096;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackSize = 256 * 1024;

// Everything the writer needs, filled in at install: the handler itself may
// neither allocate nor take a lock.
struct PreparedState
{
    char folder[kPathMax];  // ends with '/'
    char program[256];      // file name of the program
    long utcOffset;         // seconds east of UTC at install
};
PreparedState g_state;
std::atomic<bool> g_installed{false};
std::atomic<long> g_crashingThread{0};

// ---- async-signal-safe text building -------------------------------------
class Text
{
public:
    Text(char* buf, size_t size) : m_buf(buf), m_size(size) { m_buf[0] = '\0'; }
    Text& Add(const char* s)
    {
        while (*s != '\0' && m_len + 1 < m_size)
            m_buf[m_len++] = *s++;
        m_buf[m_len] = '\0';
        return *this;
    }
    Text& Dec(long long v)
    {
        char tmp[24];
        int n = 0;
        unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do
            tmp[n++] = static_cast<char>('0' + u % 10);
        while ((u /= 10) != 0);
        if (v < 0)
            tmp[n++] = '-';
        char out[24];
        for (int i = 0; i < n; ++i)
            out[i] = tmp[n - 1 - i];
        out[n] = '\0';
        return Add(out);
    }
    Text& Hex(unsigned long v)
    {
        char out[2 + 16 + 1] = "0x";
        int n = 0;
        char tmp[16];
        do
            tmp[n++] = "0123456789abcdef"[v & 0xF];
        while ((v >>= 4) != 0);
        for (int i = 0; i < n; ++i)
            out[2 + i] = tmp[n - 1 - i];
        out[2 + n] = '\0';
        return Add(out);
    }
    const char* Str() const { return m_buf; }
    size_t Len() const { return m_len; }

private:
    char* m_buf;
    size_t m_size;
    size_t m_len = 0;
};

void WriteAll(int fd, const char* data, size_t len)
{
    while (len > 0)
    {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const Text& t)
{
    WriteAll(fd, t.Str(), t.Len());
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian calendar).
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2)
        ++y;
}

// "<folder><program>-Y-M-D-h-m-s.dmp" (numbers without leading zeros) made
// exclusively with 0600; on a clash in the same second the process id is added.
int CreateReportFile()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    const long long local = static_cast<long long>(ts.tv_sec) + g_state.utcOffset;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0)
    {
        secs += 86400;
        --days;
    }
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        char path[kPathMax + 300];
        Text name(path, sizeof path);
        name.Add(g_state.folder).Add(g_state.program).Add("-").Dec(year).Add("-").Dec(month).Add("-").Dec(day);
        name.Add("-").Dec(secs / 3600).Add("-").Dec(secs / 60 % 60).Add("-").Dec(secs % 60);
        if (attempt == 1)
            name.Add("-").Dec(::getpid());
        name.Add(".dmp");
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool DebuggerAttached()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char* p = ::strstr(buf, "TracerPid:");
    if (p == nullptr)
        return false;
    p += 10;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p >= '1' && *p <= '9';
}

const char* SignalName(int sig)
{
    switch (sig)
    {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

// ---- alternate signal stacks ----------------------------------------------
// A thread that overflows its stack can only run the handler on a stack of its
// own, and sigaltstack() gives one to the calling thread only. So this thread
// gets one at install, and every thread the process starts later gets one as
// its first step, through the pthread_create defined below.
size_t PageSize()
{
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

// Mapped with a guard page below it, so a handler that overran it would fault
// instead of writing over a neighbouring mapping.
struct AltStack
{
    void* mapping;
    size_t length;
};

pthread_key_t g_altStackKey;
pthread_once_t g_altStackKeyOnce = PTHREAD_ONCE_INIT;

// At thread exit (also through pthread_exit or cancellation): the stack is
// switched off before it is unmapped.
void FreeAltStack(void* value)
{
    auto* stack = static_cast<AltStack*>(value);
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(stack->mapping, stack->length);
    ::free(stack);
}

void MakeAltStackKey()
{
    if (::pthread_key_create(&g_altStackKey, &FreeAltStack) != 0)
        g_altStackKey = static_cast<pthread_key_t>(-1);
}

void GiveThisThreadAnAltStack()
{
    // A thread that has one already (a sanitizer's runtime gives its own) keeps it.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0)
        return;
    ::pthread_once(&g_altStackKeyOnce, &MakeAltStackKey);
    if (g_altStackKey == static_cast<pthread_key_t>(-1))
        return;
    const size_t guard = PageSize();
    const size_t length = kAltStackSize + guard;
    void* mapping = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    auto* stack = static_cast<AltStack*>(::malloc(sizeof(AltStack)));
    stack_t ss{};
    ss.ss_sp = static_cast<char*>(mapping) + guard;
    ss.ss_size = kAltStackSize;
    if (stack == nullptr || ::mprotect(mapping, guard, PROT_NONE) != 0 || ::sigaltstack(&ss, nullptr) != 0)
    {
        ::free(stack);
        ::munmap(mapping, length);
        return;
    }
    *stack = AltStack{mapping, length};
    if (::pthread_setspecific(g_altStackKey, stack) != 0)
        FreeAltStack(stack);
}

#if !defined(CORVANE_ADDRESS_SANITIZER) && !defined(CORVANE_THREAD_SANITIZER)
struct ThreadStart
{
    void* (*routine)(void*);
    void* arg;
};

void* StartWithAltStack(void* param)
{
    const ThreadStart start = *static_cast<ThreadStart*>(param);
    ::free(param);
    GiveThisThreadAnAltStack();
    return start.routine(start.arg);
}

using PthreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

PthreadCreateFn RealPthreadCreate()
{
    static const PthreadCreateFn real = reinterpret_cast<PthreadCreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}
#endif

// The one way out of every handler: exactly one thread writes, the rest wait
// for the process to end.
[[noreturn]] void Report(const char* reason, int sig, const siginfo_t* info)
{
    const long tid = ::syscall(SYS_gettid);
    long expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, tid))
    {
        if (expected == tid)
            ::_exit(1);  // the writer itself failed: end at once
        for (;;)
            ::pause();
    }
    if (DebuggerAttached())
    {
        ::raise(SIGTRAP);
        ::_exit(1);
    }
    const int fd = CreateReportFile();
    if (fd >= 0)
    {
        char line[512];
        Text t(line, sizeof line);
        t.Add("Corvane crash report\nreason: ").Add(reason).Add("\n");
        if (sig != 0)
        {
            t.Add("signal: ").Dec(sig).Add(" (").Add(SignalName(sig)).Add(")\n");
            if (info != nullptr)
                t.Add("code: ").Dec(info->si_code).Add("\naddress: ").Hex(reinterpret_cast<unsigned long>(info->si_addr)).Add("\n");
        }
        t.Add("process: ").Dec(::getpid()).Add("\nthread: ").Dec(tid).Add("\nbacktrace:\n");
        WriteText(fd, t);
        void* frames[kMaxFrames];
        const int n = ::backtrace(frames, kMaxFrames);
        ::backtrace_symbols_fd(frames, n, fd);
        const char mapHead[] = "memory map:\n";
        WriteAll(fd, mapHead, sizeof mapHead - 1);
        const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        if (maps >= 0)
        {
            char buf[4096];
            ssize_t r;
            while ((r = ::read(maps, buf, sizeof buf)) > 0 || (r < 0 && errno == EINTR))
                if (r > 0)
                    WriteAll(fd, buf, static_cast<size_t>(r));
            ::close(maps);
        }
        ::fsync(fd);
        ::close(fd);
    }
    ::_exit(1);
}

void OnSignal(int sig, siginfo_t* info, void*)
{
    Report("fatal signal", sig, info);
}

void OnTerminate()
{
    Report("terminate (uncaught exception, throw from noexcept or pure virtual call)", 0, nullptr);
}

void OnNewFailure()
{
    Report("out of memory", 0, nullptr);
}

void MakeFolder(const std::string& folder)
{
    ORLUTIL::FS::MakeFolders(folder, 0700);
    ::chmod(folder.c_str(), 0700);
}

void CopyTo(char* dst, size_t size, const std::string& src)
{
    const size_t n = src.size() < size - 1 ? src.size() : size - 1;
    ::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}
}  // namespace

std::string DefaultCrashFolder()
{
    const std::string state = ORLUTIL::FS::UserBaseFolder("XDG_STATE_HOME", ".local/state/");
    return (state.empty() ? ORLUTIL::FS::ProgramFolderNative() : state) + "corvane/crash/";
}

bool InstallCrashHandlers(const std::string& folder)
{
    bool expected = false;
    if (!g_installed.compare_exchange_strong(expected, true))
        return false;

    std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    MakeFolder(dir);
    CopyTo(g_state.folder, sizeof g_state.folder, dir);
    std::string exe;
    {
        char buf[kPathMax];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        exe.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    const size_t slash = exe.rfind('/');
    CopyTo(g_state.program, sizeof g_state.program, slash == std::string::npos ? std::string("corvane") : exe.substr(slash + 1));
    ::tzset();
    const time_t now = ::time(nullptr);
    tm local{};
    ::localtime_r(&now, &local);
    g_state.utcOffset = local.tm_gmtoff;

    // backtrace() loads its unwinder on first use: do that now, not in a handler.
    void* warm[2];
    ::backtrace(warm, 2);

    // Every thread started from now on gets one in ThreadStart; this one (and any
    // started before) gets one here.
    GiveThisThreadAnAltStack();
    struct sigaction sa{};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(OnTerminate);
    std::set_new_handler(OnNewFailure);
    return true;
}
}  // namespace PlatformNS

// Every thread the process starts, from any library (Qt, Boost, the standard
// library, codecs, libcurl), is created here first: the start routine is
// wrapped so the new thread sets up its alternate signal stack before it runs.
// Not in sanitizer builds: their runtime defines pthread_create ahead of this
// one, and the next definition after this library would bypass it, leaving
// threads the runtime does not know (they give each thread a stack themselves).
#if !defined(CORVANE_ADDRESS_SANITIZER) && !defined(CORVANE_THREAD_SANITIZER)
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*routine)(void*), void* arg)
{
    const PlatformNS::PthreadCreateFn real = PlatformNS::RealPthreadCreate();
    if (real == nullptr)
        return EAGAIN;
    auto* start = static_cast<PlatformNS::ThreadStart*>(::malloc(sizeof(PlatformNS::ThreadStart)));
    if (start == nullptr)
        return real(thread, attr, routine, arg);
    *start = PlatformNS::ThreadStart{routine, arg};
    const int rc = real(thread, attr, &PlatformNS::StartWithAltStack, start);
    if (rc != 0)
        ::free(start);
    return rc;
}
#endif
