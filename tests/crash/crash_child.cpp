// Installs the crash handlers and then fails in the way its first argument
// names. The second argument is a secret that is kept on the stack and on the
// heap while it fails: no report may contain it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/crash/CrashReport.h"

namespace
{
volatile int* volatile g_null = nullptr;

__attribute__((noinline)) void NullDereference()
{
    *g_null = 1;
}

void ThrowingCallee()
{
    throw std::runtime_error("out of a noexcept function");
}

__attribute__((noinline)) void NoexceptCaller() noexcept
{
    ThrowingCallee();
}

struct Base
{
    Base() { CallF(this); }
    virtual ~Base() = default;
    virtual void F() = 0;
    __attribute__((noinline)) static void CallF(Base* volatile b) { b->F(); }
};
struct Derived : Base
{
    void F() override {}
};

// Touching a mapping past the end of its (empty) file raises SIGBUS.
void BusError()
{
    char path[] = "/tmp/corvane-bus-XXXXXX";
    const int fd = ::mkstemp(path);
    ::unlink(path);
    auto* p = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    p[0] = 1;
}

// Recurses until the stack runs out; the frame's array keeps each call from
// being folded into a loop.
__attribute__((noinline)) int Overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (depth < 0)  // never: the stack runs out first
        return 0;
    return Overflow(depth + 1) + frame[0];
}

void* OverflowThread(void*)
{
    Overflow(0);
    return nullptr;
}

// A thread made with pthread_create directly, as C libraries do.
void OverflowOnPosixThread()
{
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &OverflowThread, nullptr) == 0)
        ::pthread_join(thread, nullptr);
}

void TwoThreads()
{
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(
            [&ready]
            {
                ++ready;
                while (ready.load() < 2)
                {
                }
                NullDereference();
            });
    for (auto& t : threads)
        t.join();
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    // A thread started before the handlers exist, overflowing once they do.
    std::atomic<bool> installed{false};
    std::thread early;
    if (mode == "overflow_early")
        early = std::thread(
            [&installed]
            {
                while (!installed.load())
                {
                }
                Overflow(0);
            });
    if (!PlatformNS::InstallCrashHandlers() || PlatformNS::InstallCrashHandlers())
        return 3;  // the first install must succeed and the second change nothing
    installed = true;

    volatile char onStack[128];
    const size_t len = std::strlen(argv[2]) < sizeof onStack ? std::strlen(argv[2]) : sizeof onStack - 1;
    for (size_t i = 0; i < len; ++i)
        onStack[i] = argv[2][i];
    char* onHeap = static_cast<char*>(std::malloc(len + 1));
    std::memcpy(onHeap, argv[2], len + 1);
    std::fprintf(stderr, "%zu %c %c\n", len, onStack[0], onHeap[0]);

    if (mode == "null")
        NullDereference();
    else if (mode == "abort")
        std::abort();
    else if (mode == "noexcept")
        NoexceptCaller();
    else if (mode == "purevirtual")
        Derived d;
    else if (mode == "bus")
        BusError();
    else if (mode == "threads")
        TwoThreads();
    else if (mode == "overflow")
        Overflow(0);
    else if (mode == "overflow_thread")
        std::thread([] { Overflow(0); }).join();
    else if (mode == "overflow_pthread")
        OverflowOnPosixThread();
    if (early.joinable())
        early.join();
    else if (mode == "oom")
    {
        std::vector<char*> keep;
        for (;;)
            keep.push_back(new char[size_t(1) << 62]);
    }
    std::free(onHeap);
    return 0;
}
