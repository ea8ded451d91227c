#pragma once
// The recording engine as a test program reaches it: the library the driver
// loads and the engine's own record of the calls made to it. The program
// defines FAKE_ENGINE_PATH, the absolute path of libmerrow_fake.so.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "FakeEngine.h"
#include "src/logic/streaming/EngineLibrary.h"

inline ManagerNS::CEngineLibrary& FakeLibrary()
{
    static ManagerNS::CEngineLibrary library(FAKE_ENGINE_PATH);
    return library;
}

inline FakeEngineState& Fake()
{
    static FakeEngineState* state = []
    {
        void* handle = ::dlopen(FAKE_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (!handle)
            handle = ::dlopen(FAKE_ENGINE_PATH, RTLD_NOW);
        auto get = reinterpret_cast<FakeEngineStateFn>(::dlsym(handle, "FakeEngineStateGet"));
        return get();
    }();
    return *state;
}

// True when the engine was called with exactly this record.
inline bool FakeSaw(const std::string& call)
{
    std::lock_guard<std::mutex> lock(Fake().mutex);
    for (const std::string& c : Fake().calls)
        if (c == call)
            return true;
    return false;
}
