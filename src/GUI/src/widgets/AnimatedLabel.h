#pragma once
// A label that plays a sprite strip: Start cuts the strip into frameCount
// frames of equal width (the columns left over are never shown) and shows the
// next one every 100 ms. The frame index carries over from one Start to the
// next. The timer runs only while the label is shown: hiding the label (or a
// window it sits in) stops it, showing it again resumes the strip.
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
