/*
 * Each override forwards to the public function of the same event when one is assigned and does
 * nothing otherwise, so an owner sets only the events it cares about.
 */
#pragma once
// The streaming manager's event handler: one function per engine callback,
// each called when set.
#include <functional>

#include "platform/merrow/StreamSDK.h"

namespace nsStreamSDK
{
class Event : public EventInterface
{
public:
    std::function<void()> onStarting;
    std::function<void()> onStarted;
    std::function<void()> onStopping;
    std::function<void()> onStopped;
    std::function<void(int)> onReconnecting;
    std::function<void()> onReconnected;

    void OnStarting() override { Call(onStarting); }
    void OnStarted() override { Call(onStarted); }
    void OnStopping() override { Call(onStopping); }
    void OnStopped() override { Call(onStopped); }
    // Takes the seconds argument, so it cannot go through Call, which only takes functions without
    // arguments.
    void OnReconnecting(int seconds) override
    {
        if (onReconnecting)
            onReconnecting(seconds);
    }
    void OnReconnected() override { Call(onReconnected); }

private:
    // An empty function is skipped rather than called.
    static void Call(const std::function<void()>& fn)
    {
        if (fn)
            fn();
    }
};
}  // namespace nsStreamSDK
