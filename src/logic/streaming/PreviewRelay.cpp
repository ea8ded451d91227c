#include "src/logic/streaming/PreviewRelay.h"

namespace ManagerNS
{
void CPreviewRelay::SetTarget(const Target& target)
{
    Target previous;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = std::move(m_target);
        m_target = target;
    }
    // `previous` goes here, on the caller's (GUI) thread.
}

nsStreamSDK::SourceFilterInterface* CPreviewRelay::__Live()
{
    if (!m_target)
        return nullptr;
    // The page has let the widget go. New references are only ever taken on
    // the GUI thread, so the last one to go goes there.
    if (m_target.use_count() == 1 && m_post)
    {
        m_post([last = std::move(m_target)]() mutable { last.reset(); });
        m_target.reset();
        return nullptr;
    }
    return m_target.get();
}

void CPreviewRelay::InputFrame(const void* pixels, unsigned bytesPerRow, int height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto* target = __Live())
        target->InputFrame(pixels, bytesPerRow, height);
}

bool CPreviewRelay::CanAcceptFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto* target = __Live();
    return target && target->CanAcceptFrame();
}

void CPreviewRelay::GetPreferredSize(int* width, int* height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (auto* target = __Live())
        target->GetPreferredSize(width, height);
    else
        SourceFilterInterface::GetPreferredSize(width, height);
}
}  // namespace ManagerNS
