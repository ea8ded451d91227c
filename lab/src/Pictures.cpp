/*
 * Renders the lab's placeholder pictures in memory with QPainter and hands them out as PNG bytes.
 * DrawPicture serialises every call through one mutex and memoises the encoded result per kind,
 * key, label and requested size, so repeated requests return identical bytes; Draw picks the
 * canvas and paints the shape for the kind, and HueOf derives its colour from the key alone.
 */
#include "Pictures.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace Lab
{
namespace
{
QColor HueOf(const std::string& key, int saturation, int value)
{
    // Hashes the key's bytes and maps the hash onto a hue from 0 to 359, so the same key always
    // gives the same colour and different keys usually differ.
    unsigned hash = 2166136261u;
    for (unsigned char c : key) hash = (hash ^ c) * 16777619u;
    return QColor::fromHsv(static_cast<int>(hash % 360), saturation, value);
}

void Label(QPainter& painter, const QRect& area, const std::string& text, int pixelSize)
{
    if (text.empty())
        return;
    QFont font;
    font.setPixelSize(pixelSize);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(text));
}

// Covers and banners get fixed canvases; every other kind is a size-by-size square, and kinds that
// paint no full-canvas fill keep a transparent background outside their shape.
QImage Draw(PictureKind kind, const std::string& key, const std::string& label, int size)
{
    const QColor base = HueOf(key, 160, 220);
    QImage image;
    switch (kind)
    {
        case PictureKind::Cover:
            image = QImage(214, 180, QImage::Format_ARGB32);
            break;
        case PictureKind::Banner:
            image = QImage(720, 240, QImage::Format_ARGB32);
            break;
        default:
            image = QImage(size, size, QImage::Format_ARGB32);
            break;
    }
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect all = image.rect();
    // The gradient runs from a lighter shade at the top left to a darker one at the bottom right
    // of whichever canvas was chosen.
    QLinearGradient gradient(all.topLeft(), all.bottomRight());
    gradient.setColorAt(0, base.lighter(130));
    gradient.setColorAt(1, base.darker(150));

    switch (kind)
    {
        case PictureKind::Avatar:
        {
            painter.fillRect(all, gradient);
            const int s = all.width();
            painter.setBrush(QColor(255, 230, 200));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(s * 0.3, s * 0.15, s * 0.4, s * 0.4));  // head
            painter.drawEllipse(QRectF(s * 0.15, s * 0.6, s * 0.7, s * 0.6));  // shoulders
            break;
        }
        case PictureKind::Cover:
        case PictureKind::Banner:
        {
            painter.fillRect(all, gradient);
            painter.setPen(QPen(QColor(255, 255, 255, 90), 6));
            // Starting at minus the height lets the diagonal stripes also cover the left corner:
            // on a 214 x 180 cover, x runs -180, -140, ... 180, ten lines.
            for (int x = -all.height(); x < all.width(); x += 40)
                painter.drawLine(x, all.height(), x + all.height(), 0);
            Label(painter, all.adjusted(12, 12, -12, -12), label, kind == PictureKind::Banner ? 44 : 22);
            break;
        }
        case PictureKind::Gift:
        {
            const int s = all.width();
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawRoundedRect(QRectF(s * 0.1, s * 0.35, s * 0.8, s * 0.55), s * 0.08, s * 0.08);
            painter.setBrush(QColor(255, 215, 0));
            painter.drawRect(QRectF(s * 0.45, s * 0.35, s * 0.1, s * 0.55));
            painter.drawEllipse(QRectF(s * 0.3, s * 0.15, s * 0.2, s * 0.2));
            painter.drawEllipse(QRectF(s * 0.5, s * 0.15, s * 0.2, s * 0.2));
            // The label font is a seventh of the edge but at least 8 pixels: a 64-pixel gift uses
            // 9.
            Label(painter, QRect(0, s * 0.4, s, s * 0.45), label, std::max(8, s / 7));
            break;
        }
        case PictureKind::Bubble:
        {
            QPainterPath bubble;
            const int s = all.width();
            bubble.addRoundedRect(QRectF(s * 0.05, s * 0.1, s * 0.9, s * 0.6), s * 0.2, s * 0.2);
            bubble.moveTo(s * 0.3, s * 0.68);
            bubble.lineTo(s * 0.25, s * 0.92);
            bubble.lineTo(s * 0.5, s * 0.68);
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawPath(bubble);
            break;
        }
        case PictureKind::Icon:
        {
            const int s = all.width();
            painter.setPen(QPen(base.darker(160), std::max(1, s / 16)));
            painter.setBrush(gradient);
            QPolygonF star;
            // Ten points alternate between an outer radius of 0.48 s and an inner one of 0.2 s, 36
            // degrees apart, starting straight up at -90 degrees, which draws a five-pointed star.
            for (int i = 0; i < 10; ++i)
            {
                const double r = (i % 2 == 0 ? 0.48 : 0.2) * s;
                const double a = 3.14159265 / 5 * i - 3.14159265 / 2;
                star << QPointF(s / 2.0 + r * std::cos(a), s / 2.0 + r * std::sin(a));
            }
            painter.drawPolygon(star);
            break;
        }
    }
    painter.end();
    return image;
}
}  // namespace

std::string DrawPicture(PictureKind kind, const std::string& key, const std::string& label, int size)
{
    // Painting with fonts from several threads at once is not something to
    // rely on: one picture is drawn at a time, and each only once.
    static std::mutex lock;
    // The cache is never trimmed and is keyed by the size as requested, so 600 and 700 are stored
    // apart though both are drawn at the clamped 512.
    static std::map<std::tuple<int, std::string, std::string, int>, std::string> drawn;
    std::lock_guard<std::mutex> guard(lock);
    const auto key4 = std::make_tuple(static_cast<int>(kind), key, label, size);
    const auto found = drawn.find(key4);
    if (found != drawn.end())
        return found->second;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Size is clamped to 8..512 before drawing; covers and banners ignore it.
    Draw(kind, key, label, std::max(8, std::min(size, 512))).save(&buffer, "PNG");
    std::string png(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    drawn.emplace(key4, png);
    return png;
}
}  // namespace Lab
