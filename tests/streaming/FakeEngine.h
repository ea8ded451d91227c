#pragma once
// A recording stand-in for the streaming engine, built as its own shared
// library so the driver loads it exactly as it loads the real one. Every call
// the driver makes is written to `calls` as one line; Data objects print the
// values set on them in order ("key=value", "!" marks a default). Sources and
// scene items record their destruction ("drop s1"); Data objects are only
// counted, since the driver makes and drops them throughout.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/merrow/StreamSDK.h"

struct FakeEngineState
{
    std::mutex mutex;
    std::vector<std::string> calls;
    bool initResult = true;
    bool applyResult = true;
    bool startResult = true;
    bool createSourceFails = false;
    nsStreamSDK::CameraList cameras{{"Cam One", "cam1"}, {"Cam Two", "cam2"}};
    int canvasWidth = 1280;
    int canvasHeight = 720;
    int encoderType = 0;
    nsStreamSDK::EventInterface* handler = nullptr;
    // Events delivered from inside Start, before it returns, on a thread of
    // their own as the engine's event thread would: a run that ends at once.
    std::function<void(nsStreamSDK::EventInterface&)> duringStart;
    int nextSource = 1;
    int nextItem = 1;
    std::atomic<int> liveData{0};

    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
        initResult = applyResult = startResult = true;
        createSourceFails = false;
        cameras = {{"Cam One", "cam1"}, {"Cam Two", "cam2"}};
        encoderType = 0;
        handler = nullptr;
        duringStart = nullptr;
        nextSource = nextItem = 1;
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
    void Record(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(line));
    }
};

extern "C" typedef FakeEngineState* (*FakeEngineStateFn)();
