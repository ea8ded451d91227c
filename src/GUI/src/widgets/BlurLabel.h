#pragma once
// A label that keeps one picture scaled to its whole size (aspect ratio
// ignored), blurred when built with a radius above 0. Every resize scales from
// the kept, unscaled picture; a picture's blur is rendered once per picture and
// size, not on every repaint.
#include <QDateTime>
#include <QLabel>
#include <QPixmap>

class BlurLabel : public QLabel
{
    Q_OBJECT
public:
    BlurLabel(QWidget* parent, int blurRadius);

    // False for a file that does not load; the label keeps what it shows until
    // the next resize, which then clears it. The file shown already, unchanged
    // (same time and size), is not read again.
    bool SetImage(QString path);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void __Show(QSize size);
    void __UseLiveBlur(bool live);

    // Which file the picture came from, and how it stood then.
    struct Source
    {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Source& o) const { return path == o.path && modified == o.modified && size == o.size; }
    };

    QPixmap m_picture;
    Source m_source;
    int m_blurRadius = 0;
};
