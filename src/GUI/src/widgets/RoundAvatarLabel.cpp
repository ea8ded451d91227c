/*
 * Shows a picture scaled to the label's content area and clipped to a rounded rectangle whose
 * corner radius is half that area's width. The constructor and the setContentsMargins override
 * keep copies of the margins, which SetPixmap subtracts from the current size to find the area;
 * the path overload only loads the file and passes the pixmap on.
 */
#include "src/GUI/src/widgets/RoundAvatarLabel.h"

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPen>

#include "src/GUI/src/widgets/ImageHelpers.h"

RoundAvatarLabel::RoundAvatarLabel(QWidget* parent) : QLabel(parent)
{
    const QMargins margins = contentsMargins();
    m_left = margins.left();
    m_top = margins.top();
    m_right = margins.right();
    m_bottom = margins.bottom();
}

void RoundAvatarLabel::setContentsMargins(int left, int top, int right, int bottom)
{
    m_left = left;
    m_top = top;
    m_right = right;
    m_bottom = bottom;
    QLabel::setContentsMargins(left, top, right, bottom);
}

bool RoundAvatarLabel::SetPixmap(QString path, bool grey) { return SetPixmap(LoadPixmapFile(path), grey); }

bool RoundAvatarLabel::SetPixmap(QPixmap pixmap, bool grey)
{
    if (pixmap.isNull())
        return false;
    // The content area comes from the kept margins: a 64 by 64 label with margins of 2 gives 60 by
    // 60, and a radius of 30 then makes a circle.
    const int w = width() - m_left - m_right;
    const int h = height() - m_top - m_bottom;
    // An area of zero or less, as margins wider than the label give, leaves the label as it was.
    if (w <= 0 || h <= 0)
        return false;
    if (grey)
    {
        // Keep the alpha channel: a transparent corner stays transparent.
        QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
        {
            QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x)
            {
                const int g = qGray(line[x]);
                line[x] = qRgba(g, g, g, qAlpha(line[x]));
            }
        }
        pixmap = QPixmap::fromImage(image);
    }
    const QPixmap scaled = pixmap.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QPixmap round(scaled.size());
    round.fill(Qt::transparent);
    {
        QPainter painter(&round);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        painter.setPen(QPen(Qt::transparent, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QBrush(scaled));
        painter.drawRoundedRect(round.rect(), w / 2, w / 2, Qt::AbsoluteSize);
    }
    setPixmap(round.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}
