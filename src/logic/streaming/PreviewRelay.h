#pragma once
// The engine's preview sink on behalf of the broadcast page's preview widget.
// The engine keeps a plain pointer to its sink and calls it on its compositor
// thread, while the page holds its widget by a shared pointer and may let it go
// at any moment. The relay holds the widget while it is the engine's preview
// and calls it under a lock that SetTarget also takes, so after SetTarget
// returns the previous widget is never called again. When the relay finds it
// has become the widget's last holder (the page let it go without clearing
// it), it calls the widget no more and hands that last reference to the GUI
// thread: a widget must never be destroyed on the engine's thread.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/merrow/StreamSDK.h"

namespace ManagerNS
{
class CPreviewRelay : public nsStreamSDK::SourceFilterInterface
{
public:
    using GuiPoster = std::function<void(std::function<void()>)>;
    using Target = std::shared_ptr<nsStreamSDK::SourceFilterInterface>;

    explicit CPreviewRelay(GuiPoster post) : m_post(std::move(post)) {}

    // GUI thread. The widget to feed, or none; returns when no call into the
    // previous one runs, and lets go of it here.
    void SetTarget(const Target& target);

    // Engine thread.
    void InputFrame(const void* pixels, unsigned bytesPerRow, int height) override;
    bool CanAcceptFrame() override;
    void GetPreferredSize(int* width, int* height) override;

private:
    // The widget to call now, or null; under m_mutex.
    nsStreamSDK::SourceFilterInterface* __Live();

    GuiPoster m_post;
    std::mutex m_mutex;  // held during every call into the widget
    Target m_target;
};
}  // namespace ManagerNS
