// Draws every picture of the program's resource pack. Run at build time:
//
//   corvane_resgen <eicon_list.txt> <pack folder>
//
// writes <pack>/style/*.png and <pack>/eicon/*.png. Pictures are drawn with
// plain shapes and a built-in pixel font (no system font is used), so the same
// source gives the same bytes on every machine.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>
#include <QtMath>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

namespace
{
// One look for the whole pack.
const QColor kBody(45, 43, 43);
// Bright accent shared by the emblem, selected menu icons, faces and many marks; a change here
// recolours most of the pack at once.
const QColor kYellow(255, 211, 0);
const QColor kPink(0xfc, 0x0b, 0x63);
// Used only by the party hat's dot and, darkened, by the clap marks.
const QColor kHover(0xFE, 0xD2, 0x31);
const QColor kWhite(255, 255, 255);
const QColor kGrey(160, 158, 158);
const QColor kGreen(46, 204, 113);

// Pack folder taken from the command line. main sets it before any drawing, and Save joins every
// relative name to it with "/".
QString g_out;
// Count of pictures that could not be written. Drawing goes on after a failure so every broken
// file is reported, and main turns any non-zero count into exit status 1.
int g_failures = 0;

// Filling with transparent means every pixel no shape touches stays fully clear in the PNG.
// Premultiplied ARGB is the format QPainter draws into most directly.
QImage Canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// `rel` must lie in a subfolder main has already made ("style" or "eicon"). A failed write is
// reported and counted, not fatal.
void Save(const QImage& img, const QString& rel)
{
    const QString path = g_out + "/" + rel;
    if (!img.save(path, "PNG"))
    {
        std::fprintf(stderr, "resgen: cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
}

// Opens a QPainter on the image with antialiasing on, and the painter ends when the Pen is
// destroyed. Blocks that write pixels directly afterwards end it first, as SpendLevels does.
struct Pen
{
    explicit Pen(QImage& img) : p(&img) { p.setRenderHint(QPainter::Antialiasing, true); }
    QPainter p;
};

// ---- pixel font: 3 x 5 cells, rows top to bottom, bit 2 = left column ----
const std::map<QChar, std::array<int, 5>>& Glyphs()
{
    // Each glyph is five row masks of three bits, where 4 is the left column and 1 the right. For
    // '7' = {7, 1, 1, 2, 2}, the top row is full, the next two light only the right cell and the
    // last two the middle one. Only the digits, L, I, V, E, + and ! exist.
    static const std::map<QChar, std::array<int, 5>> g = {
        {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 3, 1, 7}},
        {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 1, 2, 2}},
        {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'L', {4, 4, 4, 4, 7}}, {'I', {7, 2, 2, 2, 7}},
        {'V', {5, 5, 5, 5, 2}}, {'E', {7, 4, 6, 4, 7}}, {'+', {0, 2, 7, 2, 0}}, {'!', {2, 2, 2, 0, 2}},
    };
    return g;
}

// Writes `text` with cells of `scale` pixels from (x, y); returns the width used.
int PixelText(QPainter& p, int x, int y, const QString& text, int scale, const QColor& c)
{
    // save/restore hands back the caller's antialiasing setting. Switching it off keeps every cell
    // a sharp-edged block of whole pixels.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    int cx = x;
    for (QChar ch : text)
    {
        const auto it = Glyphs().find(ch);
        // A character not in the map draws nothing but still advances. `4 >> col` tests bits 4, 2
        // and 1 for columns 0, 1 and 2.
        if (it != Glyphs().end())
            for (int row = 0; row < 5; ++row)
                for (int col = 0; col < 3; ++col)
                    if (it->second[row] & (4 >> col))
                        p.fillRect(cx + col * scale, y + row * scale, scale, scale, c);
        // Each character takes four cells: three for the glyph and one blank gap.
        cx += 4 * scale;
    }
    p.restore();
    // The width leaves out the gap after the last character. For "12" at scale 2, cx moves 16
    // pixels and 14 is returned.
    return cx - x - scale;
}

// Same width as PixelText returns, without drawing. "LIVE" at scale 2 gives 4 * 4 * 2 - 2 = 30.
int PixelTextWidth(const QString& text, int scale) { return text.size() * 4 * scale - scale; }

// ---- shapes shared by several pictures ----
QPainterPath Star(QPointF c, qreal outer, qreal inner, int points = 5, qreal turn = -90)
{
    // Vertices alternate between the outer and inner radius, 180 / points degrees apart. With five
    // points they sit every 36 degrees. A turn of -90 puts the first outer point straight up,
    // since y grows downward.
    QPainterPath path;
    for (int i = 0; i < points * 2; ++i)
    {
        const qreal r = (i % 2) ? inner : outer;
        const qreal a = qDegreesToRadians(turn + i * 180.0 / points);
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

// Starts at the dip, 30% down the middle. It runs round the left lobe to the bottom centre, then
// up the right lobe and back to the dip, so the shape scales with `r`.
QPainterPath Heart(QRectF r)
{
    QPainterPath path;
    const qreal w = r.width(), h = r.height();
    path.moveTo(r.left() + w / 2, r.top() + h * 0.3);
    path.cubicTo(r.left() + w * 0.5, r.top(), r.left(), r.top(), r.left(), r.top() + h * 0.35);
    path.cubicTo(r.left(), r.top() + h * 0.6, r.left() + w * 0.35, r.top() + h * 0.75, r.left() + w / 2,
                 r.bottom());
    path.cubicTo(r.left() + w * 0.65, r.top() + h * 0.75, r.right(), r.top() + h * 0.6, r.right(),
                 r.top() + h * 0.35);
    path.cubicTo(r.right(), r.top(), r.left() + w * 0.5, r.top(), r.left() + w / 2, r.top() + h * 0.3);
    return path;
}

// Starts at the top tip and runs down the right edge, across the rounded bottom and up the left
// edge. It then curves in to a notch at 45% height in the middle and back up to the tip.
QPainterPath Flame(QRectF r)
{
    QPainterPath path;
    const qreal w = r.width(), h = r.height();
    path.moveTo(r.left() + w * 0.5, r.top());
    path.cubicTo(r.left() + w * 0.75, r.top() + h * 0.3, r.right(), r.top() + h * 0.5, r.right() - w * 0.08,
                 r.top() + h * 0.72);
    path.cubicTo(r.right() - w * 0.15, r.bottom(), r.left() + w * 0.15, r.bottom(), r.left() + w * 0.08,
                 r.top() + h * 0.72);
    path.cubicTo(r.left(), r.top() + h * 0.52, r.left() + w * 0.2, r.top() + h * 0.38, r.left() + w * 0.35,
                 r.top() + h * 0.3);
    path.cubicTo(r.left() + w * 0.35, r.top() + h * 0.45, r.left() + w * 0.45, r.top() + h * 0.5,
                 r.left() + w * 0.5, r.top() + h * 0.45);
    path.cubicTo(r.left() + w * 0.6, r.top() + h * 0.3, r.left() + w * 0.55, r.top() + h * 0.15,
                 r.left() + w * 0.5, r.top());
    return path;
}

// The program's emblem: a yellow disc with a dark play mark and a pink signal arc.
void DrawEmblem(QPainter& p, QRectF r)
{
    // Only the width is used, so `r` is taken as square; every caller passes a square. The play
    // mark spans 38% to 72% across and 28% to 72% down.
    const qreal s = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(kYellow);
    p.drawEllipse(r);
    QPainterPath play;
    play.moveTo(r.left() + s * 0.38, r.top() + s * 0.28);
    play.lineTo(r.left() + s * 0.72, r.top() + s * 0.5);
    play.lineTo(r.left() + s * 0.38, r.top() + s * 0.72);
    play.closeSubpath();
    p.setBrush(kBody);
    p.drawPath(play);
    // The pen is never thinner than 1.5 pixels. At the 28-pixel title emblem s * 0.07 gives 1.96,
    // and the floor takes over below about 21 pixels.
    QPen arc(kPink, qMax<qreal>(1.5, s * 0.07), Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are sixteenths of a degree. The arc starts at 30 degrees and runs 60 degrees
    // anticlockwise, on a rectangle inset 12% of the size on every side.
    p.drawArc(r.adjusted(s * 0.12, s * 0.12, -s * 0.12, -s * 0.12), 30 * 16, 60 * 16);
}

// A head and shoulders, the default picture of a user.
void DrawPerson(QPainter& p, QRectF r, const QColor& c)
{
    const qreal s = r.width();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(r.left() + s * 0.32, r.top() + s * 0.14, s * 0.36, s * 0.36));
    QPainterPath body;
    body.moveTo(r.left() + s * 0.14, r.bottom() - s * 0.08);
    body.cubicTo(r.left() + s * 0.14, r.top() + s * 0.52, r.right() - s * 0.14, r.top() + s * 0.52,
                 r.right() - s * 0.14, r.bottom() - s * 0.08);
    body.closeSubpath();
    p.drawPath(body);
}

// Round caps and joins keep line ends and polyline corners soft at these small sizes.
QPen Line(const QColor& c, qreal w) { return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// ---- window controls and title icons ----
void WindowControls()
{
    {  // close: an X
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Line(kWhite, 2));
        d.p.drawLine(QPointF(5, 5), QPointF(15, 15));
        d.p.drawLine(QPointF(15, 5), QPointF(5, 15));
        Save(img, "style/statsbar_ic_close.png");
    }
    {  // minimise: a bar
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Line(kWhite, 2));
        d.p.drawLine(QPointF(5, 14), QPointF(15, 14));
        Save(img, "style/statsbar_ic_mini.png");
    }
    {  // maximise: a square
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Line(kWhite, 1.6));
        d.p.drawRoundedRect(QRectF(5, 5, 10, 10), 1.5, 1.5);
        Save(img, "style/statsbar_ic_big.png");
    }
    {  // settings: a gear
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kWhite);
        QPainterPath gear;
        gear.addEllipse(QPointF(10, 10), 6, 6);
        // Eight teeth sit 45 degrees apart. Each 3 by 4 rectangle reaches from 4.5 to 8.5 pixels
        // above the centre and is rotated about (10, 10). United with the radius-6 disc, each
        // tooth sticks out 2.5 pixels.
        for (int i = 0; i < 8; ++i)
        {
            QTransform t;
            t.translate(10, 10);
            t.rotate(i * 45);
            QPainterPath tooth;
            tooth.addRect(QRectF(-1.5, -8.5, 3, 4));
            gear = gear.united(t.map(tooth));
        }
        QPainterPath hole;
        hole.addEllipse(QPointF(10, 10), 2.6, 2.6);
        // The hole is cut after the union, so it goes through the joined outline. With NoPen only
        // the fill shows.
        d.p.drawPath(gear.subtracted(hole));
        Save(img, "style/statsbar_ic_setting.png");
    }
    {  // title emblem
        QImage img = Canvas(30, 30);
        Pen d(img);
        DrawEmblem(d.p, QRectF(1, 1, 28, 28));
        Save(img, "style/statsbar_ic_tolvane.png");
    }
    {  // large emblem of the sign-in panel
        QImage img = Canvas(90, 90);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        // A disc lighter than the panel colour sits behind the emblem. The emblem is inset 9
        // pixels on each side of the 90-pixel canvas.
        d.p.setBrush(kBody.lighter(140));
        d.p.drawEllipse(QRectF(0, 0, 90, 90));
        DrawEmblem(d.p, QRectF(9, 9, 72, 72));
        Save(img, "style/kestova_icon.png");
    }
    {  // separator: a 1-pixel line between two dark ones
        // Pixels are set one by one with no painter, so the colours are exact. The middle column
        // is white at alpha 51 of 255.
        QImage img = Canvas(3, 19);
        for (int y = 0; y < 19; ++y)
        {
            img.setPixelColor(0, y, QColor(0x25, 0x23, 0x23));
            img.setPixelColor(1, y, QColor(255, 255, 255, 51));
            img.setPixelColor(2, y, QColor(0x25, 0x23, 0x23));
        }
        Save(img, "style/element_line.png");
    }
    {  // small chevron pointing down
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Line(kWhite, 2));
        // The points (6, 8), (10, 12.5), (14, 8) make a V that points down. The gift strip arrow
        // below uses the same shape flipped, pointing up.
        d.p.drawPolyline(QPolygonF({QPointF(6, 8), QPointF(10, 12.5), QPointF(14, 8)}));
        Save(img, "style/element_ic_arrow.png");
    }
    {  // fold / unfold arrow of the gift strip
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(QColor(255, 255, 255, 40));
        d.p.drawEllipse(QRectF(0, 0, 20, 20));
        d.p.setPen(Line(kWhite, 2));
        d.p.drawPolyline(QPolygonF({QPointF(6, 12), QPointF(10, 7.5), QPointF(14, 12)}));
        Save(img, "style/giftbar_ic_arrow.png");
    }
}

// ---- menu icons, badges and small marks ----
void MenuIcons()
{
    // Four icons come from one loop: grey for the default state and the accent for the selected
    // one, with a flame or a heart.
    const struct
    {
        const char* name;
        QColor colour;
        bool heart;
    } menu[] = {{"menu_ic_hot_default", kGrey, false},
                {"menu_ic_hot_selected", kYellow, false},
                {"menu_ic_follow_default", kGrey, true},
                {"menu_ic_follow_selected", kYellow, true}};
    for (const auto& m : menu)
    {
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(m.colour);
        d.p.drawPath(m.heart ? Heart(QRectF(2, 3, 16, 15)) : Flame(QRectF(3, 1, 14, 18)));
        Save(img, QString("style/%1.png").arg(m.name));
    }
    {
        QImage img = Canvas(20, 20);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kWhite);
        // The centre is set at 10.8, not 10. The top point then reaches y 1.8 and the lower points
        // about 18.1, which balances the star in the 20-pixel canvas.
        d.p.drawPath(Star(QPointF(10, 10.8), 9, 3.8));
        Save(img, "style/menu_ic_star.png");
    }
    {  // "Hot Channel" title mark
        QImage img = Canvas(30, 30);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kPink);
        d.p.drawRoundedRect(QRectF(0, 0, 30, 30), 6, 6);
        d.p.setBrush(kYellow);
        d.p.drawPath(Flame(QRectF(7, 4, 16, 22)));
        Save(img, "style/title_ic_hot.png");
    }
    {  // online count mark, drawn as a background image: exactly 20 x 20
        QImage img = Canvas(20, 20);
        Pen d(img);
        DrawPerson(d.p, QRectF(1, 1, 18, 18), kWhite);
        d.p.setBrush(kGreen);
        // A green status dot with a 1-pixel panel-coloured outline, so it stays apart from the
        // white figure it overlaps at the lower right.
        d.p.setPen(QPen(kBody, 1));
        d.p.drawEllipse(QRectF(13, 12, 6, 6));
        Save(img, "style/ic_online.png");
    }
    {  // "LIVE" badge of a channel tile
        QImage img = Canvas(50, 20);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kPink);
        d.p.drawRoundedRect(QRectF(0, 0, 50, 20), 4, 4);
        d.p.setBrush(kWhite);
        d.p.drawEllipse(QRectF(5, 7, 6, 6));
        // At x 15 and scale 2 the 30-pixel-wide text ends at x 45. Its 10-pixel height runs from y
        // 5 to 15, inside the 50 by 20 badge and clear of the dot at x 5 to 11.
        PixelText(d.p, 15, 5, "LIVE", 2, kWhite);
        Save(img, "style/ic_live.png");
    }
    {  // upload-cover mark: a picture frame with a plus
        QImage img = Canvas(64, 64);
        Pen d(img);
        d.p.setPen(Line(QColor(255, 255, 255, 150), 3));
        d.p.setBrush(Qt::NoBrush);
        d.p.drawRoundedRect(QRectF(6, 12, 44, 36), 5, 5);
        d.p.drawPolyline(QPolygonF({QPointF(10, 44), QPointF(22, 30), QPointF(30, 38), QPointF(36, 32),
                                    QPointF(46, 44)}));
        d.p.drawEllipse(QRectF(34, 18, 7, 7));
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kYellow);
        // The yellow disc covers the frame's lower-right corner. Its centre (40 + 11, 36 + 11) =
        // (51, 47) is where the plus crosses.
        d.p.drawEllipse(QRectF(40, 36, 22, 22));
        d.p.setPen(Line(kBody, 3));
        d.p.drawLine(QPointF(51, 41), QPointF(51, 53));
        d.p.drawLine(QPointF(45, 47), QPointF(57, 47));
        Save(img, "style/inupt_cover_ic.png");
    }
    {  // follow-count dots
        for (const auto& dot : {std::make_pair("room_ic_following", kYellow),
                                std::make_pair("room_ic_followed", kGreen)})
        {
            // A 3 by 3 image filled whole with no painter, so the dot has no antialiased edge.
            QImage img = Canvas(3, 3);
            img.fill(dot.second);
            Save(img, QString("style/%1.png").arg(dot.first));
        }
    }
    {  // top-up arrows (normal and double size)
        for (const auto& a : {std::make_pair("topup_ic_arrow", 12), std::make_pair("topup_ic_arrow_2x", 24)})
        {
            const int s = a.second;
            QImage img = Canvas(s, s);
            Pen d(img);
            // The 12-pixel arrow uses a fixed dark grey and the 24-pixel one the panel colour. The
            // width s / 8 gives 1.5 and 3 pixels.
            d.p.setPen(Line(s > 12 ? kBody : QColor(0x32, 0x32, 0x32), s / 8.0));
            // The points are fractions of `s`, so both sizes have the same shape.
            d.p.drawPolyline(QPolygonF({QPointF(s * 0.38, s * 0.22), QPointF(s * 0.66, s * 0.5),
                                        QPointF(s * 0.38, s * 0.78)}));
            Save(img, QString("style/%1.png").arg(a.first));
        }
    }
}

// ---- spend-level strip: 40 badges, 28 px apart, 14 px high; column 0 of each cell stays clear
// so that a 29-pixel cut never shows the next badge's edge ----
void SpendLevels()
{
    // The strip is 28 * 40 = 1120 pixels wide. Each level's badge lives in its own 28-pixel cell.
    const int pitch = 28, height = 14, levels = 40;
    const QColor tiers[] = {QColor(86, 196, 120), QColor(64, 156, 255), QColor(163, 94, 255),
                            QColor(255, 150, 30), kPink};
    QImage img = Canvas(pitch * levels, height);
    Pen d(img);
    for (int level = 1; level <= levels; ++level)
    {
        const int x0 = (level - 1) * pitch;
        // (level - 1) / 8 picks a tier per eight levels: levels 1 to 8 use tier 0 and 33 to 40 use
        // tier 4. The five tiers cover exactly 40 levels, so `levels` can only grow with more
        // tiers.
        const QColor c = tiers[(level - 1) / 8];
        QLinearGradient g(x0, 0, x0, height);
        g.setColorAt(0, c.lighter(125));
        g.setColorAt(1, c.darker(115));
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(g);
        // The badge starts at x0 + 1.5 and is 25.5 wide, so it ends at x0 + 27. The antialiased
        // edge begins in column x0 + 1, leaving column x0 for the clearing below.
        d.p.drawRoundedRect(QRectF(x0 + 1.5, 0.5, pitch - 2.5, height - 1), 4, 4);
        d.p.setBrush(kWhite);
        d.p.drawPath(Star(QPointF(x0 + 6.5, 7), 4, 1.8));
        const QString n = QString::number(level);
        // The number is centred in a 14-pixel box from x0 + 12, then moved one pixel left. Level 7
        // is 6 wide, so it starts at x0 + 12 + 4 - 1 = x0 + 15. Level 40 is 14 wide and starts at
        // x0 + 11.
        PixelText(d.p, x0 + 12 + (14 - PixelTextWidth(n, 2)) / 2 - 1, 2, n, 2, kWhite);
    }
    // The painter ends before pixels are written directly, so no painting lands on the image after
    // the clearing.
    d.p.end();
    // Keep the separating column fully clear whatever the antialiasing left there.
    for (int level = 0; level < levels; ++level)
        for (int y = 0; y < height; ++y) img.setPixel(level * pitch, y, 0);
    Save(img, "style/spend_level.png");
}

// ---- broadcaster panel, broadcast page and popups ----
void RoomPictures()
{
    {  // backdrop of the broadcast page when there is no cover photo
        // Not made by Canvas: the gradient fill next covers every pixel, so no transparent fill is
        // needed first.
        QImage img(640, 360, QImage::Format_ARGB32_Premultiplied);
        Pen d(img);
        QLinearGradient bg(0, 0, 640, 360);
        bg.setColorAt(0, QColor(60, 24, 52));
        bg.setColorAt(1, kBody);
        d.p.fillRect(img.rect(), bg);
        // Each beam is a trapezoid centred on x 80 + 120 * i. It is 40 pixels wide at the top and
        // 200 at the bottom, filled by a radial gradient that fades out 260 pixels from its top
        // centre. The first beam's lower corner at x -20 falls off the canvas.
        for (int i = 0; i < 5; ++i)
        {  // stage lights
            QRadialGradient light(QPointF(80 + i * 120, 0), 260);
            light.setColorAt(0, QColor(255, 211, 0, 70));
            light.setColorAt(1, QColor(255, 211, 0, 0));
            d.p.setPen(Qt::NoPen);
            d.p.setBrush(light);
            QPolygonF beam({QPointF(60 + i * 120, 0), QPointF(100 + i * 120, 0), QPointF(180 + i * 120, 360),
                            QPointF(-20 + i * 120, 360)});
            d.p.drawPolygon(beam);
        }
        // A translucent dark band over the bottom 60 pixels.
        d.p.setBrush(QColor(0, 0, 0, 90));
        d.p.drawRect(QRectF(0, 300, 640, 60));
        // A 100-pixel emblem whose centre (320, 180) is the middle of the 640 by 360 backdrop.
        DrawEmblem(d.p, QRectF(270, 130, 100, 100));
        Save(img, "style/dj.png");
    }
    {  // ring behind the broadcaster's avatar
        QImage img = Canvas(74, 74);
        Pen d(img);
        // The conical gradient starts at 90 degrees, the top. It runs from yellow to pink halfway
        // round and back to yellow, so the ring has no seam.
        QConicalGradient ring(37, 37, 90);
        ring.setColorAt(0, kYellow);
        ring.setColorAt(0.5, kPink);
        ring.setColorAt(1, kYellow);
        d.p.setPen(QPen(QBrush(ring), 3));
        d.p.setBrush(Qt::NoBrush);
        // The 3-pixel pen reaches 1.5 pixels either side of the inset ellipse, so the ring spans
        // about x and y 0.5 to 73.5 inside the 74-pixel canvas.
        d.p.drawEllipse(QRectF(2, 2, 70, 70));
        Save(img, "style/djroom_bg_head1.png");
    }
    for (const auto& a : {std::make_pair("djroom_bg_head_small", 42), std::make_pair("giftbanner_head_ic_default", 34)})
    {  // default avatars
        QImage img = Canvas(a.second, a.second);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(QColor(120, 118, 118));
        d.p.drawEllipse(QRectF(0, 0, a.second, a.second));
        QPainterPath clip;
        clip.addEllipse(QRectF(0, 0, a.second, a.second));
        // The figure is moved down 8%, so its body reaches the canvas bottom with its lower
        // corners outside the disc. Clipping to the same circle cuts them to the round avatar.
        d.p.setClipPath(clip);
        DrawPerson(d.p, QRectF(0, a.second * 0.08, a.second, a.second), QColor(220, 218, 218));
        Save(img, QString("style/%1.png").arg(a.first));
    }
    {  // leave-channel power mark
        QImage img = Canvas(28, 30);
        Pen d(img);
        d.p.setPen(Line(kPink, 3));
        d.p.setBrush(Qt::NoBrush);
        // Arc angles are sixteenths of a degree, and a negative span runs clockwise, so this arc
        // sweeps 250 degrees clockwise from 125.
        d.p.drawArc(QRectF(4, 6, 20, 20), 125 * 16, -250 * 16);
        d.p.drawLine(QPointF(14, 3), QPointF(14, 14));
        Save(img, "style/djroom_ic_power_1x.png");
    }
    {  // sign-out popup: a white bubble with a notch at the top
        QImage img = Canvas(120, 48);
        Pen d(img);
        QPainterPath bubble;
        // The bubble starts at y 6.5, leaving room for the notch up to y 0.5. Half-pixel offsets
        // put the 1-pixel outline on pixel centres.
        bubble.addRoundedRect(QRectF(0.5, 6.5, 119, 41), 4, 4);
        QPainterPath notch;
        notch.moveTo(14, 7);
        notch.lineTo(20, 0.5);
        notch.lineTo(26, 7);
        notch.closeSubpath();
        d.p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        d.p.setBrush(kWhite);
        // Drawing the union lets the outline run round the notch with no line across its base.
        d.p.drawPath(bubble.united(notch));
        Save(img, "style/djroom_logout_bg.png");
    }
    {  // sign-out mark: a door with an arrow
        QImage img = Canvas(16, 16);
        Pen d(img);
        d.p.setPen(Line(QColor(0x32, 0x32, 0x32), 1.6));
        d.p.drawPolyline(QPolygonF({QPointF(7, 2), QPointF(2, 2), QPointF(2, 14), QPointF(7, 14)}));
        d.p.drawLine(QPointF(6, 8), QPointF(14, 8));
        d.p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(14, 8), QPointF(11, 11)}));
        Save(img, "style/djroom_ic_logout.png");
    }
    // The same note is drawn twice. The off version is grey and adds a pink diagonal slash.
    for (bool off : {false, true})
    {  // music toggle
        QImage img = Canvas(24, 24);
        Pen d(img);
        const QColor c = off ? kGrey : kWhite;
        d.p.setPen(Line(c, 2));
        d.p.drawLine(QPointF(9, 17), QPointF(9, 5));
        d.p.drawLine(QPointF(9, 5), QPointF(18, 3));
        d.p.drawLine(QPointF(18, 3), QPointF(18, 15));
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(c);
        d.p.drawEllipse(QRectF(4, 14, 6, 5));
        d.p.drawEllipse(QRectF(13, 12, 6, 5));
        if (off)
        {
            d.p.setPen(Line(kPink, 2));
            d.p.drawLine(QPointF(3, 3), QPointF(21, 21));
        }
        Save(img, off ? "style/toolbar_ic_music_off.png" : "style/toolbar_ic_music.png");
    }
    for (bool off : {false, true})
    {  // microphone toggle
        QImage img = Canvas(24, 24);
        Pen d(img);
        const QColor c = off ? kGrey : kWhite;
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(c);
        d.p.drawRoundedRect(QRectF(8.5, 2, 7, 12), 3.5, 3.5);
        d.p.setPen(Line(c, 1.8));
        d.p.setBrush(Qt::NoBrush);
        // Starting at 180 degrees and turning 180 degrees anticlockwise draws the lower half of
        // the ellipse, the holder under the microphone.
        d.p.drawArc(QRectF(5, 6, 14, 12), 180 * 16, 180 * 16);
        d.p.drawLine(QPointF(12, 18), QPointF(12, 21));
        d.p.drawLine(QPointF(8.5, 21.5), QPointF(15.5, 21.5));
        if (off)
        {
            d.p.setPen(Line(kPink, 2));
            d.p.drawLine(QPointF(3, 3), QPointF(21, 21));
        }
        Save(img, off ? "style/toolbar_ic_mic_close.png" : "style/toolbar_ic_mic.png");
    }
    {  // mission completed stamp
        QImage img = Canvas(71, 55);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kYellow);
        // An eight-point star with outer radius 26. From the centre at y 27.5 its top point sits
        // at y 1.5, inside the 55-pixel height.
        d.p.drawPath(Star(QPointF(35.5, 27.5), 26, 13, 8, -90));
        d.p.setBrush(kWhite);
        d.p.drawEllipse(QPointF(35.5, 27.5), 12, 12);
        d.p.setPen(Line(kPink, 3.5));
        d.p.drawPolyline(QPolygonF({QPointF(29, 28), QPointF(34, 33), QPointF(42, 22)}));
        Save(img, "style/ic_mission_complete.png");
    }
    {  // flower gift
        QImage img = Canvas(24, 24);
        Pen d(img);
        d.p.setPen(Line(QColor(60, 170, 80), 2));
        d.p.drawLine(QPointF(12, 13), QPointF(12, 23));
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(kPink);
        // Five petals 72 degrees apart, each centred 5 pixels from (12, 9), the first straight up.
        // The yellow centre is drawn last so it covers their inner edges.
        for (int i = 0; i < 5; ++i)
        {
            const qreal a = qDegreesToRadians(-90 + i * 72.0);
            d.p.drawEllipse(QPointF(12 + 5 * std::cos(a), 9 + 5 * std::sin(a)), 4.2, 4.2);
        }
        d.p.setBrush(kYellow);
        d.p.drawEllipse(QPointF(12, 9), 3, 3);
        Save(img, "style/flower.png");
    }
    {  // gift price tip: a light bubble with a notch at the bottom (the texts on it are orange and black)
        QImage img = Canvas(304, 80);
        Pen d(img);
        QPainterPath tip;
        // The notch runs from x 140 to 164 under the bubble's lower edge, with its tip at (152,
        // 79), the middle of the 304-pixel width.
        tip.addRoundedRect(QRectF(0.5, 0.5, 303, 66), 8, 8);
        QPainterPath notch;
        notch.moveTo(140, 66);
        notch.lineTo(152, 79);
        notch.lineTo(164, 66);
        notch.closeSubpath();
        d.p.setPen(QPen(QColor(0, 0, 0, 60), 1));
        d.p.setBrush(QColor(255, 255, 255, 245));
        d.p.drawPath(tip.united(notch));
        Save(img, "style/bg_gift_tips.png");
    }
}

// ---- gift banners, family badges and the gift animations ----
void GiftPictures()
{
    // Strong enough under the rows' white sender names.
    const QColor bannerLeft[] = {QColor(64, 150, 235), QColor(40, 170, 110), QColor(240, 120, 30), kPink};
    // Each level's colour fades from opaque at the left to the same colour at alpha 0 at the
    // right. A corner radius of 17, half the height, makes both ends fully round.
    for (int level = 1; level <= 4; ++level)
    {
        QImage img = Canvas(300, 34);
        Pen d(img);
        QLinearGradient g(0, 0, 300, 0);
        g.setColorAt(0, bannerLeft[level - 1]);
        g.setColorAt(1, QColor(bannerLeft[level - 1].red(), bannerLeft[level - 1].green(),
                               bannerLeft[level - 1].blue(), 0));
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(g);
        d.p.drawRoundedRect(QRectF(0, 0, 300, 34), 17, 17);
        d.p.setBrush(QColor(255, 255, 255, 90));
        // Level n gets n faint stars 11 pixels apart from x 250, so level 4 reaches x 283.
        for (int s = 0; s < level; ++s) d.p.drawPath(Star(QPointF(250 + s * 11, 9), 4, 1.8));
        Save(img, QString("style/giftbanner_bg_%1.png").arg(level));
    }
    const QColor badge[] = {QColor(86, 196, 120), QColor(64, 156, 255), QColor(163, 94, 255), kPink};
    for (int level = 1; level <= 4; ++level)
    {  // the badge title is written over it from x 15, base line 12
        QImage img = Canvas(56, 16);
        Pen d(img);
        d.p.setPen(Qt::NoPen);
        d.p.setBrush(badge[level - 1]);
        // The pill is 14 pixels high with radius 7, one pixel down in the 16-pixel canvas. A
        // yellow disc at the left carries a heart in a darker shade of the badge colour.
        d.p.drawRoundedRect(QRectF(0, 1, 56, 14), 7, 7);
        d.p.setBrush(kYellow);
        d.p.drawEllipse(QRectF(1, 1, 13, 13));
        d.p.setBrush(badge[level - 1].darker(130));
        d.p.drawPath(Heart(QRectF(3.5, 4, 8, 7.5)));
        Save(img, QString("style/family_badge_%1.png").arg(level));
    }
    // Two 21-frame strips of 188 x 188 frames: rings and rays that grow and turn.
    const int frames = 21, side = 188;
    // Frame f occupies x from f * 188 in a strip 21 * 188 = 3948 pixels wide. Level 3 is
    // yellow-led with fewer rays, one ring and fewer sparks; level 4 is pink-led with more of
    // each.
    for (int level : {3, 4})
    {
        QImage img = Canvas(side * frames, side);
        Pen d(img);
        for (int f = 0; f < frames; ++f)
        {
            // t runs from 0 at frame 0 to 1 at frame 20 in steps of 1/20. Every size, angle and
            // alpha below is a straight function of it.
            const qreal t = f / qreal(frames - 1);
            const QPointF c(f * side + side / 2.0, side / 2.0);
            d.p.save();
            // Each frame is clipped to its own cell. Glow, rays, rings and sparks reach close to
            // the 94-pixel half width, and nothing may spill into the next frame.
            d.p.setClipRect(QRectF(f * side, 0, side, side));
            const QColor main = level == 3 ? kYellow : kPink;
            const QColor second = level == 3 ? kPink : kYellow;
            QRadialGradient glow(c, 90);
            // The glow's centre alpha falls from 150 at t 0 to 150 * 0.4 = 60 at t 1.
            glow.setColorAt(0, QColor(main.red(), main.green(), main.blue(), int(150 * (1 - t * 0.6))));
            glow.setColorAt(1, QColor(main.red(), main.green(), main.blue(), 0));
            d.p.setPen(Qt::NoPen);
            d.p.setBrush(glow);
            d.p.drawEllipse(c, 90, 90);
            const int rays = level == 3 ? 8 : 12;
            d.p.setBrush(QColor(255, 255, 255, 120));
            for (int r = 0; r < rays; ++r)
            {
                // Rays turn 90 degrees over the strip and grow from 40 to 90 pixels long. Their
                // base points sit 8 pixels either side at a ± 1.57 radians, about a right angle.
                const qreal a = qDegreesToRadians(r * 360.0 / rays + t * 90);
                const qreal len = 40 + 50 * t;
                QPolygonF ray({c + QPointF(8 * std::cos(a + 1.57), 8 * std::sin(a + 1.57)),
                               c + QPointF(len * std::cos(a), len * std::sin(a)),
                               c + QPointF(8 * std::cos(a - 1.57), 8 * std::sin(a - 1.57))});
                d.p.drawPolygon(ray);
            }
            d.p.setBrush(Qt::NoBrush);
            for (int ring = 0; ring < (level == 3 ? 1 : 2); ++ring)
            {
                // A ring's phase wraps with fmod, growing from radius 20 to 90 while its pen thins
                // from 4 to 1. At level 4 the second ring runs half a cycle ahead: at t 0.8 its
                // phase is 0.3, radius 41 and pen 3.1.
                const qreal r = 20 + 70 * std::fmod(t + ring * 0.5, 1.0);
                d.p.setPen(QPen(second, 4 - 3 * std::fmod(t + ring * 0.5, 1.0)));
                d.p.drawEllipse(c, r, r);
            }
            d.p.setPen(Qt::NoPen);
            d.p.setBrush(second);
            const int sparks = level == 3 ? 6 : 10;
            for (int s = 0; s < sparks; ++s)
            {
                // Sparks turn back 120 degrees and move out from radius 30 to 85. Their outer
                // radius shrinks from 7 to 4 and the inner one from 3 to 2.
                const qreal a = qDegreesToRadians(s * 360.0 / sparks - t * 120);
                const qreal r = 30 + 55 * t;
                d.p.drawPath(Star(c + QPointF(r * std::cos(a), r * std::sin(a)), 7 - 3 * t, 3 - t));
            }
            d.p.restore();
        }
        Save(img, QString("style/gift_animation_lvl%1.png").arg(level));
    }
}

// ---- emoticons: 24 x 24 faces, one drawing per name ----
enum Eyes
{
    Dots,
    Arcs,
    WinkE,
    Hearts,
    Shades,
    Closed,
    Wide,
    StarsE,
    Rolled,
    Money
};
enum Mouth
{
    Smile,
    Grin,
    Open,
    Flat,
    Frown,
    Kiss,
    TongueM,
    Wavy,
    SmallO
};

// Two white eyes with their pupils at height `pupilY`.
void RoundEyes(QPainter& p, const QColor& ink, qreal pupilY)
{
    // The whites have a 1-pixel ink outline. Only the pupils' height changes between callers: 9.5
    // looks ahead and 7.6 looks up.
    p.setBrush(kWhite);
    p.setPen(QPen(ink, 1));
    p.drawEllipse(QPointF(8.5, 9.5), 2.6, 3);
    p.drawEllipse(QPointF(15.5, 9.5), 2.6, 3);
    p.setBrush(ink);
    p.drawEllipse(QPointF(8.5, pupilY), 1, 1);
    p.drawEllipse(QPointF(15.5, pupilY), 1, 1);
}

// The skin defaults to the accent yellow. The angry, sick and devil faces pass their own colours.
void Face(QPainter& p, Eyes eyes, Mouth mouth, const QColor& skin = kYellow)
{
    // A 21-pixel disc with a darker outline, set 1.5 pixels in from each edge of the 24-pixel
    // canvas.
    p.setPen(QPen(QColor(170, 120, 0), 1));
    p.setBrush(skin);
    p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
    const QColor ink(60, 40, 20);
    p.setPen(Line(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (eyes)
    {
    case Dots:
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(8.5, 9.5), 1.6, 2);
        p.drawEllipse(QPointF(15.5, 9.5), 1.6, 2);
        break;
    case Arcs:
        // The upper halves of small ellipses, from 0 to 180 degrees, make curved closed eyes.
        // Closed below uses the lower halves.
        p.drawArc(QRectF(6, 8, 5, 4), 0, 180 * 16);
        p.drawArc(QRectF(13, 8, 5, 4), 0, 180 * 16);
        break;
    case WinkE:
        p.drawLine(QPointF(6.5, 10), QPointF(10.5, 10));
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawEllipse(QPointF(15.5, 9.5), 1.6, 2);
        break;
    case Hearts:
        p.setPen(Qt::NoPen);
        p.setBrush(kPink);
        p.drawPath(Heart(QRectF(5, 6.5, 6, 6)));
        p.drawPath(Heart(QRectF(13, 6.5, 6, 6)));
        break;
    case Shades:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(20, 20, 20));
        p.drawRoundedRect(QRectF(4.5, 7.5, 6.5, 4), 1.5, 1.5);
        p.drawRoundedRect(QRectF(13, 7.5, 6.5, 4), 1.5, 1.5);
        p.drawRect(QRectF(10, 8, 4, 1.2));
        break;
    case Closed:
        p.drawArc(QRectF(6, 7, 5, 4), 180 * 16, 180 * 16);
        p.drawArc(QRectF(13, 7, 5, 4), 180 * 16, 180 * 16);
        break;
    case Wide:
        RoundEyes(p, ink, 9.5);
        break;
    case StarsE:
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 140, 0));
        p.drawPath(Star(QPointF(8.5, 9.5), 3.5, 1.5));
        p.drawPath(Star(QPointF(15.5, 9.5), 3.5, 1.5));
        break;
    case Rolled:
        RoundEyes(p, ink, 7.6);  // looking up
        break;
    case Money:
        p.setPen(Line(QColor(20, 140, 60), 1.6));
        p.drawLine(QPointF(8.5, 6.5), QPointF(8.5, 12.5));
        p.drawLine(QPointF(15.5, 6.5), QPointF(15.5, 12.5));
        p.drawArc(QRectF(6.5, 7.5, 4, 4), 30 * 16, 240 * 16);
        p.drawArc(QRectF(13.5, 7.5, 4, 4), 30 * 16, 240 * 16);
        break;
    }
    // Eye cases may leave NoPen or a fill brush behind. The mouth starts again from the same ink
    // stroke with no fill.
    p.setPen(Line(ink, 1.6));
    p.setBrush(Qt::NoBrush);
    switch (mouth)
    {
    case Smile:
        // This arc runs from 200 degrees through the bottom to 340, the lower curve of the
        // rectangle. TongueM reuses it.
        p.drawArc(QRectF(7, 10, 10, 7), 200 * 16, 140 * 16);
        break;
    case Grin:
    {
        QPainterPath m;
        m.moveTo(6.5, 14);
        m.lineTo(17.5, 14);
        // A straight top edge at y 14 from x 6.5 to 17.5, then a curve dipping to about y 18 back
        // to the start. It is filled white and outlined in ink.
        m.cubicTo(17, 19.5, 7, 19.5, 6.5, 14);
        p.setBrush(kWhite);
        p.drawPath(m);
        break;
    }
    case Open:
        p.setBrush(QColor(120, 30, 30));
        p.drawEllipse(QRectF(8.5, 13.5, 7, 6));
        break;
    case Flat:
        p.drawLine(QPointF(8, 16), QPointF(16, 16));
        break;
    case Frown:
        // The arc from 20 to 160 degrees is the upper curve of a rectangle low on the face, so the
        // mouth bows upward.
        p.drawArc(QRectF(7.5, 15, 9, 6), 20 * 16, 140 * 16);
        break;
    case Kiss:
        p.setPen(Line(kPink, 1.8));
        // Two half arcs from 270 through 0 to 90 degrees, one above the other, each open to the
        // left.
        p.drawArc(QRectF(10, 13, 4, 3), 270 * 16, 180 * 16);
        p.drawArc(QRectF(10, 16, 4, 3), 270 * 16, 180 * 16);
        break;
    case TongueM:
        p.drawArc(QRectF(7, 10, 10, 7), 200 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(240, 90, 110));
        p.drawRoundedRect(QRectF(10.5, 15.5, 4, 4.5), 2, 2);
        break;
    case Wavy:
        p.drawPolyline(QPolygonF({QPointF(7, 16.5), QPointF(9, 15), QPointF(11, 16.5), QPointF(13, 15),
                                  QPointF(15, 16.5), QPointF(17, 15)}));
        break;
    case SmallO:
        p.drawEllipse(QRectF(10.5, 14.5, 3, 3));
        break;
    }
}

// The drop's tip is at `at`. It swells to about 2 pixels either side and closes round its bottom
// 5.5 pixels lower.
void Tear(QPainter& p, QPointF at)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(80, 170, 255));
    QPainterPath drop;
    drop.moveTo(at);
    drop.cubicTo(at + QPointF(2.5, 3), at + QPointF(2, 5.5), at + QPointF(0, 5.5));
    drop.cubicTo(at + QPointF(-2, 5.5), at + QPointF(-2.5, 3), at);
    p.drawPath(drop);
}

void Blush(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 110, 130, 140));
    p.drawEllipse(QPointF(5.5, 14), 2.2, 1.4);
    p.drawEllipse(QPointF(18.5, 14), 2.2, 1.4);
}

// Drawings keyed by file stem. Only names in the list file are drawn; a drawing no entry names is
// never used.
const std::map<QString, std::function<void(QPainter&)>>& Emoticons()
{
    static const std::map<QString, std::function<void(QPainter&)>> all = {
        {"smile", [](QPainter& p) { Face(p, Dots, Smile); }},
        {"grin", [](QPainter& p) { Face(p, Dots, Grin); }},
        {"laugh",
         [](QPainter& p)
         {
             Face(p, Closed, Grin);
             Tear(p, QPointF(4, 10));
             Tear(p, QPointF(20, 10));
         }},
        {"wink", [](QPainter& p) { Face(p, WinkE, Smile); }},
        {"love", [](QPainter& p) { Face(p, Hearts, Smile); }},
        {"kiss",
         [](QPainter& p)
         {
             Face(p, WinkE, Kiss);
             p.setPen(Qt::NoPen);
             p.setBrush(kPink);
             p.drawPath(Heart(QRectF(16, 13, 6, 5.5)));
         }},
        {"cool", [](QPainter& p) { Face(p, Shades, Smile); }},
        {"cry",
         [](QPainter& p)
         {
             Face(p, Closed, Open);
             Tear(p, QPointF(7.5, 11));
             Tear(p, QPointF(16.5, 11));
         }},
        {"sad", [](QPainter& p) { Face(p, Dots, Frown); }},
        {"angry",
         [](QPainter& p)
         {
             Face(p, Dots, Frown, QColor(255, 110, 60));
             p.setPen(Line(QColor(60, 40, 20), 1.6));
             p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 7.5));
             p.drawLine(QPointF(18.5, 5.5), QPointF(13.5, 7.5));
         }},
        {"surprise", [](QPainter& p) { Face(p, Wide, Open); }},
        {"sleepy",
         [](QPainter& p)
         {
             Face(p, Closed, SmallO);
             p.setPen(Line(QColor(64, 156, 255), 1.2));
             p.drawPolyline(QPolygonF({QPointF(17, 2), QPointF(21, 2), QPointF(17, 6), QPointF(21, 6)}));
         }},
        {"sick", [](QPainter& p) { Face(p, Closed, Wavy, QColor(170, 220, 110)); }},
        {"shy",
         [](QPainter& p)
         {
             Face(p, Arcs, Smile);
             Blush(p);
         }},
        {"tongue", [](QPainter& p) { Face(p, Dots, TongueM); }},
        {"thinking",
         [](QPainter& p)
         {
             Face(p, Rolled, Flat);
             p.setPen(QPen(QColor(170, 120, 0), 1));
             p.setBrush(QColor(255, 190, 0));
             p.drawRoundedRect(QRectF(13, 16, 8, 5), 2.5, 2.5);
         }},
        {"confused", [](QPainter& p) { Face(p, Wide, Wavy); }},
        {"neutral", [](QPainter& p) { Face(p, Dots, Flat); }},
        {"worried",
         [](QPainter& p)
         {
             Face(p, Dots, Frown);
             p.setPen(Line(QColor(60, 40, 20), 1.4));
             p.drawLine(QPointF(5.5, 6.5), QPointF(10, 5));
             p.drawLine(QPointF(18.5, 6.5), QPointF(14, 5));
             Tear(p, QPointF(20, 3));
         }},
        {"rolleyes", [](QPainter& p) { Face(p, Rolled, Flat); }},
        {"devil",
         [](QPainter& p)
         {
             // The horns are drawn before the face, so the face disc covers their bases.
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(150, 40, 160));
             p.drawPolygon(QPolygonF({QPointF(3, 1), QPointF(8, 5), QPointF(4, 7)}));
             p.drawPolygon(QPolygonF({QPointF(21, 1), QPointF(16, 5), QPointF(20, 7)}));
             Face(p, Dots, Grin, QColor(180, 90, 220));
         }},
        {"angel",
         [](QPainter& p)
         {
             Face(p, Arcs, Smile);
             p.setPen(QPen(QColor(80, 170, 255), 1.6));
             p.setBrush(Qt::NoBrush);
             p.drawEllipse(QRectF(6, 0.8, 12, 3.5));
         }},
        {"stareyes", [](QPainter& p) { Face(p, StarsE, Grin); }},
        {"money", [](QPainter& p) { Face(p, Money, TongueM); }},
        {"party",
         [](QPainter& p)
         {
             Face(p, Arcs, Open);
             p.setPen(Qt::NoPen);
             p.setBrush(kPink);
             // The hat's apex at y -1 lies just above the canvas and is cut off.
             p.drawPolygon(QPolygonF({QPointF(12, -1), QPointF(7.5, 5.5), QPointF(16.5, 5.5)}));
             p.setBrush(kHover);
             p.drawEllipse(QPointF(12, 1), 1.5, 1.5);
         }},
        {"clap",
         [](QPainter& p)
         {
             p.setPen(QPen(QColor(170, 120, 0), 1));
             p.setBrush(kYellow);
             p.drawRoundedRect(QRectF(3, 6, 9, 15), 4, 4);
             p.drawRoundedRect(QRectF(12, 4, 9, 15), 4, 4);
             p.setPen(Line(kHover.darker(140), 1.2));
             p.drawLine(QPointF(2, 3), QPointF(5, 5));
             p.drawLine(QPointF(12, 0.5), QPointF(12, 2.5));
             p.drawLine(QPointF(22, 2), QPointF(20, 4));
         }},
        {"thumbsup",
         [](QPainter& p)
         {
             p.setPen(QPen(QColor(170, 120, 0), 1));
             p.setBrush(kYellow);
             QPainterPath hand;
             hand.moveTo(8, 10);
             hand.lineTo(11, 2.5);
             hand.cubicTo(13.5, 2, 14, 4, 13.5, 6);
             hand.lineTo(13, 9);
             hand.lineTo(19, 9);
             hand.cubicTo(21, 9.5, 21, 12, 19.5, 12.5);
             hand.cubicTo(20.5, 13.5, 20, 15.5, 19, 15.5);
             hand.cubicTo(20, 17, 19, 18.5, 18, 18.5);
             hand.cubicTo(18.5, 20, 17.5, 21.5, 16, 21.5);
             hand.lineTo(8, 21.5);
             hand.closeSubpath();
             p.drawPath(hand);
             p.setBrush(kPink);
             // A pink cuff drawn over the hand's left edge.
             p.drawRect(QRectF(3, 10, 5, 12));
         }},
        {"heart",
         [](QPainter& p)
         {
             p.setPen(Qt::NoPen);
             p.setBrush(kPink);
             p.drawPath(Heart(QRectF(2, 3, 20, 19)));
             p.setBrush(QColor(255, 255, 255, 150));
             p.drawEllipse(QPointF(7, 8), 2, 1.5);
         }},
        {"fire",
         [](QPainter& p)
         {
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(255, 100, 30));
             p.drawPath(Flame(QRectF(3, 1, 18, 22)));
             p.setBrush(kYellow);
             p.drawPath(Flame(QRectF(8, 9, 8, 13)));
         }},
        {"rose",
         [](QPainter& p)
         {
             p.setPen(Line(QColor(60, 170, 80), 1.8));
             p.drawLine(QPointF(12, 12), QPointF(12, 23));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(60, 170, 80));
             p.drawEllipse(QRectF(12, 16, 6, 3));
             p.setBrush(QColor(220, 20, 60));
             p.drawEllipse(QRectF(5, 2, 14, 12));
             p.setPen(Line(QColor(150, 0, 30), 1.2));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(8, 4, 8, 7), 30 * 16, 300 * 16);
             p.drawArc(QRectF(10, 6, 4, 3), 0, 270 * 16);
         }},
    };
    return all;
}

bool DrawEmoticons(const QString& listPath)
{
    QFile f(listPath);
    if (!f.open(QIODevice::ReadOnly))
    {
        std::fprintf(stderr, "resgen: cannot read %s\n", qPrintable(listPath));
        return false;
    }
    // Unreadable JSON, a non-object root or a missing "eicon" key all give an empty array. Each of
    // these ends up in the "holds no emoticon" report.
    const QJsonArray list = QJsonDocument::fromJson(f.readAll()).object().value("eicon").toArray();
    if (list.isEmpty())
    {
        std::fprintf(stderr, "resgen: %s holds no emoticon\n", qPrintable(listPath));
        return false;
    }
    bool ok = true;
    for (const QJsonValue& v : list)
    {
        const QString file = v.toObject().value("filename").toString();
        // Only names ending in ".png", compared case-sensitively, give a stem: "smile.png" gives
        // "smile". Any other name gets an empty stem, which no drawing has, so it is reported.
        const QString stem = file.endsWith(".png") ? file.left(file.size() - 4) : QString();
        const auto it = Emoticons().find(stem);
        if (it == Emoticons().end())
        {
            std::fprintf(stderr, "resgen: no drawing for emoticon file \"%s\"\n", qPrintable(file));
            ok = false;
            continue;
        }
        QImage img = Canvas(24, 24);
        {
            Pen d(img);
            it->second(d.p);
        }
        // The file keeps its listed name unchanged under eicon/.
        Save(img, "eicon/" + file);
    }
    // False when any listed name had no drawing. Write failures are counted in g_failures instead.
    return ok;
}
}  // namespace

int main(int argc, char** argv)
{
    // Exit status 2 marks wrong usage; 1 marks a failure while making the pack.
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: %s <eicon_list.txt> <pack folder>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[2]);
    // mkpath also makes missing parent folders and succeeds when the folder already exists.
    for (const char* sub : {"style", "eicon"})
        if (!QDir().mkpath(g_out + "/" + sub))
        {
            std::fprintf(stderr, "resgen: cannot make %s/%s\n", argv[2], sub);
            return 1;
        }
    // The groups do not depend on each other's output. All of them run even after a failed write,
    // so one run reports every problem.
    WindowControls();
    MenuIcons();
    SpendLevels();
    RoomPictures();
    GiftPictures();
    // Emoticon problems do not stop the other pictures. The exit status is 0 only when the list
    // was complete and every file was written.
    const bool emoticons = DrawEmoticons(QString::fromLocal8Bit(argv[1]));
    return (emoticons && g_failures == 0) ? 0 : 1;
}
