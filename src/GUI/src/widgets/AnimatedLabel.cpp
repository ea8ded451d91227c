#include "src/GUI/src/widgets/AnimatedLabel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QPixmapCache>

AnimatedLabel::AnimatedLabel(QWidget* parent) : QLabel(parent) {}

void AnimatedLabel::Start(QString spritePath, int frameCount)
{
    m_frames.clear();
    if (frameCount < 1)
        frameCount = 1;
    // The same animation plays again and again in a busy show: its frames are
    // kept in the pixmap cache under the file's name, size and time, so a
    // replaced file is read afresh.
    const QFileInfo file(spritePath);
    const QString key = QStringLiteral("animated:%1:%2:%3:%4")
                            .arg(file.absoluteFilePath())
                            .arg(file.size())
                            .arg(file.lastModified().toMSecsSinceEpoch())
                            .arg(frameCount);
    for (int i = 0; i < frameCount; ++i)
    {
        QPixmap frame;
        if (!QPixmapCache::find(key + QLatin1Char('#') + QString::number(i), &frame))
            break;
        m_frames.append(frame);
    }
    if (m_frames.size() != frameCount)
    {
        m_frames.clear();
        const QImage strip(spritePath);
        const int w = strip.width() / frameCount;
        for (int i = 0; i < frameCount; ++i)
        {
            m_frames.append(strip.isNull() ? QPixmap() : QPixmap::fromImage(strip.copy(i * w, 0, w, strip.height())));
            if (!strip.isNull())
                QPixmapCache::insert(key + QLatin1Char('#') + QString::number(i), m_frames.back());
        }
    }
    if (!m_connected)
    {
        connect(&m_timer, &QTimer::timeout, this, &AnimatedLabel::changeImage);
        m_connected = true;
    }
    m_started = true;
    if (isVisible())
        m_timer.start(100);
    changeImage();
}

void AnimatedLabel::showEvent(QShowEvent* event)
{
    QLabel::showEvent(event);
    if (m_started && !m_timer.isActive())
        m_timer.start(100);
}

void AnimatedLabel::hideEvent(QHideEvent* event)
{
    // A hidden strip costs nothing: no timer wakes the GUI thread for frames nobody sees.
    m_timer.stop();
    QLabel::hideEvent(event);
}

void AnimatedLabel::changeImage()
{
    if (m_frames.isEmpty())
        return;
    if (m_index >= m_frames.size())
        m_index = 0;
    setPixmap(m_frames.at(m_index));
    ++m_index;
}
