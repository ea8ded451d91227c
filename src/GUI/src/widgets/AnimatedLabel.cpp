#include "src/GUI/src/widgets/AnimatedLabel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>

AnimatedLabel::AnimatedLabel(QWidget* parent) : QLabel(parent) {}

namespace
{
// Strips kept at most: the program plays a handful; an old version of a
// replaced file is dropped first.
const int kKeptStrips = 8;

struct KeptStrip
{
    QString key;
    QList<QPixmap> frames;
};

// GUI thread only.
QList<KeptStrip>& Kept()
{
    static QList<KeptStrip> kept;
    return kept;
}

// The file's name, size and time with the frame count: a replaced file gets another key.
QString StripKey(const QString& spritePath, int frameCount)
{
    const QFileInfo file(spritePath);
    return QStringLiteral("%1:%2:%3:%4")
        .arg(file.absoluteFilePath())
        .arg(file.size())
        .arg(file.lastModified().toMSecsSinceEpoch())
        .arg(frameCount);
}

const QList<QPixmap>* FindStrip(const QString& key)
{
    for (const KeptStrip& strip : Kept())
        if (strip.key == key)
            return &strip.frames;
    return nullptr;
}

void KeepStrip(const QString& key, const QList<QImage>& images)
{
    if (FindStrip(key) != nullptr)
        return;
    KeptStrip strip{key, {}};
    for (const QImage& image : images) strip.frames.append(QPixmap::fromImage(image));
    QList<KeptStrip>& kept = Kept();
    if (kept.size() >= kKeptStrips)
        kept.removeFirst();
    kept.append(strip);
}

// Any thread: frameCount frames of equal width, null ones when the file does not load.
QList<QImage> CutStrip(const QString& spritePath, int frameCount)
{
    QList<QImage> frames;
    const QImage strip(spritePath);
    const int w = strip.width() / frameCount;
    for (int i = 0; i < frameCount; ++i)
        frames.append(strip.isNull() ? QImage() : strip.copy(i * w, 0, w, strip.height()));
    return frames;
}
}  // namespace

void AnimatedLabel::Preload(const QString& spritePath, int frameCount)
{
    if (frameCount < 1)
        frameCount = 1;
    const QString key = StripKey(spritePath, frameCount);
    // Keys being read (GUI thread): many animations made at once read a strip once.
    static QSet<QString> reading;
    if (FindStrip(key) != nullptr || reading.contains(key))
        return;
    reading.insert(key);
    QThreadPool::globalInstance()->start(
        [spritePath, frameCount, key]
        {
            const QList<QImage> frames = CutStrip(spritePath, frameCount);
            if (frames.isEmpty() || frames.first().isNull())
                return;
            // Pixmaps are made on the GUI thread; the application waits for
            // its pool's work before it goes.
            if (QCoreApplication* app = QCoreApplication::instance())
                QMetaObject::invokeMethod(app, [key, frames] { KeepStrip(key, frames); }, Qt::QueuedConnection);
        });
}

bool AnimatedLabel::IsKept(const QString& spritePath, int frameCount)
{
    return FindStrip(StripKey(spritePath, frameCount < 1 ? 1 : frameCount)) != nullptr;
}

void AnimatedLabel::Start(QString spritePath, int frameCount)
{
    m_frames.clear();
    if (frameCount < 1)
        frameCount = 1;
    // The same animation plays again and again in a busy show: its frames are
    // kept under the file's name, size and time, so a replaced file is read afresh.
    const QString key = StripKey(spritePath, frameCount);
    if (const QList<QPixmap>* kept = FindStrip(key))
        m_frames = *kept;
    else
    {
        const QList<QImage> images = CutStrip(spritePath, frameCount);
        const bool loaded = !images.first().isNull();
        if (loaded)
        {
            KeepStrip(key, images);
            m_frames = *FindStrip(key);
        }
        else
            for (int i = 0; i < frameCount; ++i) m_frames.append(QPixmap());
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
