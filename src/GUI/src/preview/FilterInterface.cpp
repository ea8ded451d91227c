#include "src/GUI/src/preview/FilterInterface.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMetaObject>

#include "src/GUI/src/log/Logger.h"

namespace HoskUI
{

namespace
{
std::atomic<bool> g_firstFrameSeen{false};
}

FilterInterface::FilterInterface(QLabel* label, bool useLabelSize)
    : QWidget(nullptr), m_label(label), m_useLabelSize(useLabelSize)
{
    if (m_label)
    {
        __RememberLabelSize();
        m_label->installEventFilter(this);
    }
}

FilterInterface::~FilterInterface()
{
    if (m_label)
        m_label->removeEventFilter(this);
    LOG_WRITE(LOG_LEVEL_DEBUG, "camera filter dtor");
}

void FilterInterface::InputFrame(const void* pixels, unsigned bytesPerRow, int height)
{
    bool wake = false;
    if (m_ring.Write(pixels, bytesPerRow, height, &wake) != CFrameRing::Put::Stored)
        return;
    if (!g_firstFrameSeen.exchange(true))
        emit cameraReceivedFistFrame();
    if (wake)
        QMetaObject::invokeMethod(this, "updateUi", Qt::QueuedConnection);
}

bool FilterInterface::CanAcceptFrame()
{
    return m_ring.CanAccept();
}

void FilterInterface::GetPreferredSize(int* width, int* height)
{
    if (!m_useLabelSize)
        return;
    *width = m_preferredWidth.load(std::memory_order_relaxed);
    *height = m_preferredHeight.load(std::memory_order_relaxed);
}

void FilterInterface::stopCapturing()
{
    m_pixmap = QPixmap();
    if (m_label)
    {
        // The backdrop under the label shows again.
        m_label->setAttribute(Qt::WA_OpaquePaintEvent, false);
        m_label->setPixmap(QPixmap());
    }
    m_ring.Reset();
}

void FilterInterface::updateUi()
{
    ++m_displaySteps;
    if (!m_label || !m_label->isVisible())
    {
        // Shown again from the label's Show event.
        m_ring.AcknowledgeWake();
        return;
    }
    const CFrameRing::Slot* slot = m_ring.Next();
    if (!slot)
        return;
    const QImage image(slot->pixels.data(), slot->width, slot->height, slot->width * 4, QImage::Format_ARGB32);
    m_pixmap = QPixmap::fromImage(image);  // copies: the slot goes back to the engine
    ++m_framesShown;
    if (m_pixmap.size() == m_label->size())
        m_label->setPixmap(m_pixmap);
    else
        m_label->setPixmap(m_pixmap.scaled(m_label->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    // The frame covers the whole label: what lies under it (the page's blurred
    // backdrop and its shade) need not be painted again for every frame.
    m_label->setAttribute(Qt::WA_OpaquePaintEvent, true);
}

bool FilterInterface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_label)
    {
        if (event->type() == QEvent::Resize)
        {
            __RememberLabelSize();
            // Until the next frame the label shows one of the old size, which
            // may leave part of it uncovered.
            m_label->setAttribute(Qt::WA_OpaquePaintEvent, false);
        }
        else if (event->type() == QEvent::Show)
            QMetaObject::invokeMethod(this, "updateUi", Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void FilterInterface::__RememberLabelSize()
{
    m_preferredWidth.store(m_label->width(), std::memory_order_relaxed);
    m_preferredHeight.store(m_label->height(), std::memory_order_relaxed);
}

}  // namespace HoskUI
