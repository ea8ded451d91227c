#pragma once
// A label that plays a sprite strip: Start cuts the strip into frameCount
// frames of equal width (the columns left over are never shown) and shows the
// next one every 100 ms. The frame index carries over from one Start to the
// next. The timer runs only while the label is shown: hiding the label (or a
// window it sits in) stops it, showing it again resumes the strip.
//
// A strip is read and cut once per process (again only when its file changes):
// reading a large strip holds the GUI thread for tens of milliseconds, so the
// frames are kept apart from the pixmap cache, which evicts them under load,
// and Preload reads a strip ahead on a worker thread.
#include <QLabel>
#include <QList>
#include <QPixmap>
#include <QTimer>

class AnimatedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit AnimatedLabel(QWidget* parent = nullptr);

    // frameCount must be at least 1. A strip that does not load gives frameCount
    // empty frames.
    void Start(QString spritePath, int frameCount);
    // GUI thread. Reads and cuts the strip on a worker thread and keeps the
    // frames for the next Start of it; nothing when they are kept already.
    static void Preload(const QString& spritePath, int frameCount);
    // GUI thread. The frames of that strip as it is now are kept.
    static bool IsKept(const QString& spritePath, int frameCount);

    int FrameCount() const { return m_frames.size(); }
    int CurrentIndex() const { return m_index; }
    const QPixmap& Frame(int i) const { return m_frames.at(i); }
    bool IsTicking() const { return m_timer.isActive(); }

public slots:
    void changeImage();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QList<QPixmap> m_frames;
    int m_index = 0;
    QTimer m_timer;
    bool m_connected = false;
    bool m_started = false;  // Start was called: the strip plays whenever the label is shown
};
