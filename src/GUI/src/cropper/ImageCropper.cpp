/*
 * Keeps all selection geometry in widget coordinates, bounded by the rectangle the picture is
 * drawn into (__FittedRect); __Clamped enforces that bound after every move, resize and new
 * picture. Hovering records the zone under the pointer and sets the cursor. A left press snapshots
 * the pointer and the selection, and each later move rebuilds the selection from that snapshot
 * plus the total pointer offset: by translation for Inside, or by __Resized for an edge or corner.
 * Painting shades everything outside the selection, and selectedPixmap maps the selection back
 * through the fitting scale to source pixels.
 */
#include "src/GUI/src/cropper/ImageCropper.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cmath>

struct ImageCropperPrivate
{
    QPixmap sourceImage;
    QRectF selection;
    // The selection when the left button went down; every drag step starts from it, so rounding
    // never accumulates over many moves.
    QRectF selectionAtPress;
    // The zone under the pointer at the last hover move; a press does not recompute it, so a drag
    // uses this value.
    ImageCropper::SelectionZone dragZone = ImageCropper::None;
    bool dragging = false;
    bool ratioLocked = false;
    QPointF pressPoint;
    QSizeF aspect{4, 3};
    // Width/height and height/width of the proportion, stored as floats: 4:3 gives about 1.333 and
    // 0.75, the multipliers that __Resized and setProportion use.
    QSizeF aspectFactors{float(4.0 / 3.0), float(3.0 / 4.0)};
    QColor backgroundColor = Qt::black;
    QColor borderColor = Qt::white;
};

namespace
{
// Also sets the default selection, which is half of this in each direction: 107 by 90.
const QSize kMinimumSize(214, 180);
const int kZoneTolerance = 10;
const int kHandle = 6;
const QColor kShade(0, 0, 0, 120);

// True when b lies strictly within 10 of a, so a difference of at most 9 pixels.
bool Near(int a, int b) { return a - kZoneTolerance < b && b < a + kZoneTolerance; }

// Relative equality: the difference may be at most 1e-12 of the larger magnitude, and two zeros
// compare equal.
bool SameWithin(qreal a, qreal b) { return std::fabs(a - b) <= 1e-12 * qMax(std::fabs(a), std::fabs(b)); }
}  // namespace

ImageCropper::ImageCropper(QWidget* parent) : QWidget(parent), d(new ImageCropperPrivate)
{
    setMinimumSize(kMinimumSize);
    // Moves are delivered without a button held, which the hover zone and the cursor depend on.
    setMouseTracking(true);
}

ImageCropper::~ImageCropper() = default;

QRectF ImageCropper::selection() const { return d->selection; }

void ImageCropper::setImage(const QPixmap& image)
{
    d->sourceImage = image;
    if (!d->selection.isEmpty())
        d->selection = __Clamped(d->selection, true);
    update();
}

void ImageCropper::setBackgroundColor(const QColor& color)
{
    d->backgroundColor = color;
    update();
}

void ImageCropper::setCroppingRectBorderColor(const QColor& color)
{
    d->borderColor = color;
    update();
}

void ImageCropper::setProportion(const QSizeF& p)
{
    // Only a proportion that differs beyond rounding replaces the stored one and its factors.
    if (!SameWithin(p.width(), d->aspect.width()) || !SameWithin(p.height(), d->aspect.height()))
    {
        d->aspect = p;
        d->aspectFactors = QSizeF(float(p.width() / p.height()), float(p.height() / p.width()));
    }
    // With the proportion free, the selection keeps its shape.
    if (!d->ratioLocked)
        return;
    const float current = float(d->selection.width() / d->selection.height());
    const float wanted = float(d->aspect.width() / d->aspect.height());
    if (current == wanted)
        return;
    // Keeps the shorter side and derives the other from it, with the origin unchanged: at 4:3 a
    // 200 by 100 selection becomes about 133 by 100, and a 100 by 200 one becomes 100 by 75.
    if (d->selection.width() < d->selection.height())
        d->selection.setHeight(d->selection.width() * d->aspectFactors.height());
    else
        d->selection.setWidth(d->selection.height() * d->aspectFactors.width());
    update();
}

void ImageCropper::setProportionFixed(bool fixed)
{
    if (fixed == d->ratioLocked)
        return;
    d->ratioLocked = fixed;
    // Reapplies the current proportion, so that locking reshapes the selection at once; unlocking
    // stops at the early return in setProportion.
    setProportion(d->aspect);
}

// The picture scaled into the widget keeping its aspect ratio, centred on the
// axis it does not fill.
QRect ImageCropper::__FittedRect(QSize* scaledOut) const
{
    if (d->sourceImage.isNull())
        return QRect();
    const QSize scaled = d->sourceImage.size().scaled(size(), Qt::KeepAspectRatio);
    if (scaledOut != nullptr)
        *scaledOut = scaled;
    // Example: a 400 by 300 widget and an 800 by 400 picture give 400 by 200; the height is not
    // filled, so the picture starts 50 pixels down.
    if (scaled.height() == height())
        return QRect(QPoint((width() - scaled.width()) / 2, 0), scaled);
    return QRect(QPoint(0, (height() - scaled.height()) / 2), scaled);
}

void ImageCropper::__EnsureSelection()
{
    // Only a selection of zero width and zero height is replaced, by a 107 by 90 one centred in
    // the widget and clamped into the picture.
    if (d->selection.width() != 0 || d->selection.height() != 0)
        return;
    const int w = kMinimumSize.width() / 2, h = kMinimumSize.height() / 2;
    d->selection = __Clamped(QRectF((width() - w) * 0.5, (height() - h) * 0.5, w, h), true);
}

// Keeps a selection inside the fitted picture: a moved one slides back in (made
// smaller, in proportion when that is fixed, where it is larger than the
// picture), a resized one loses what lies outside. Without a picture nothing is clamped.
QRectF ImageCropper::__Clamped(const QRectF& r, bool moving) const
{
    const QRectF image(__FittedRect());  // right() and bottom() are x + w and y + h here
    if (image.isEmpty())
        return r;
    // A resize keeps only what lies inside the picture, which is empty when the selection is
    // wholly outside.
    if (!moving)
        return r.intersected(image);
    QRectF out = r;
    if (d->ratioLocked)
    {
        // Width and height shrink by one factor, so a fixed proportion holds
        // over a picture lower or narrower than the selection.
        const qreal scale = qMin<qreal>(1.0, qMin(image.width() / out.width(), image.height() / out.height()));
        out.setSize(out.size() * scale);
    }
    out.setWidth(qMin(out.width(), image.width()));
    out.setHeight(qMin(out.height(), image.height()));
    // The upper bound is the last position at which the selection still ends on the picture's far
    // edge; the size was capped just before, so the two bounds cannot cross.
    out.moveLeft(qBound(image.left(), out.left(), image.right() - out.width()));
    out.moveTop(qBound(image.top(), out.top(), image.bottom() - out.height()));
    return out;
}

void ImageCropper::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), d->backgroundColor);
    const QRect fitted = __FittedRect();
    if (!fitted.isEmpty())
        p.drawPixmap(fitted.topLeft(), d->sourceImage.scaled(fitted.size(), Qt::KeepAspectRatio, Qt::FastTransformation));

    // Made here as well as on press, so a selection exists before the first paint draws it.
    __EnsureSelection();
    const QRectF& s = d->selection;
    QPainterPath shade;
    // Odd-even filling of the selection plus the whole widget leaves the selection hollow, so only
    // the area outside it is shaded.
    shade.setFillRule(Qt::OddEvenFill);
    shade.addRect(s);
    shade.addRect(rect());
    p.setPen(Qt::NoPen);
    p.fillPath(shade, kShade);

    p.setPen(d->borderColor);
    p.setBrush(Qt::NoBrush);
    p.drawRect(s);

    // Nine 6-pixel squares at the corners, the edge midpoints and the centre, offset by 2 or 3
    // pixels to sit roughly centred on the lines.
    const int cols[] = {int(s.x() - 2), int(s.x() + s.width() / 2 - 3), int(s.x() + s.width() - 2)};
    const int rows[] = {int(s.y() - 2), int(s.y() + s.height() / 2 - 3), int(s.y() + s.height() - 2)};
    for (int x : cols)
        for (int y : rows) p.fillRect(x, y, kHandle, kHandle, d->borderColor);

    p.setPen(QPen(d->borderColor, 1, Qt::DashLine));
    const int cx = int(s.x() + s.width() / 2), cy = int(s.y() + s.height() / 2);
    p.drawLine(cx, int(s.y()), cx, int(s.y() + s.height()));
    p.drawLine(int(s.x()), cy, int(s.x() + s.width()), cy);
}

ImageCropper::SelectionZone ImageCropper::ZoneOf(const QRectF& r, const QPointF& pt)
{
    // Points outside the selection have no zone, so edges and corners can be grabbed only from the
    // inner side of the border.
    if (!r.contains(pt))
        return None;
    const int top = int(r.y()), bottom = int(r.y() + r.height());
    const int left = int(r.x()), right = int(r.x() + r.width());
    const int px = int(pt.x()), py = int(pt.y());
    // Coordinates are truncated to integers first, and corners are tested before edges, so a point
    // near two edges counts as their corner.
    if (Near(top, py) && Near(left, px))
        return TopLeft;
    if (Near(bottom, py) && Near(left, px))
        return BottomLeft;
    if (Near(top, py) && Near(right, px))
        return TopRight;
    if (Near(bottom, py) && Near(right, px))
        return BottomRight;
    if (Near(left, px))
        return Left;
    if (Near(right, px))
        return Right;
    if (Near(top, py))
        return Top;
    if (Near(bottom, py))
        return Bottom;
    return Inside;
}

void ImageCropper::__UpdateCursor(const QPointF& at)
{
    switch (ZoneOf(d->selection, at))
    {
    case None:
        setCursor(Qt::ArrowCursor);
        break;
    case Inside:
        setCursor(d->dragging ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
        break;
    case Top:
    case Bottom:
        setCursor(Qt::SizeVerCursor);
        break;
    case Left:
    case Right:
        setCursor(Qt::SizeHorCursor);
        break;
    case TopLeft:
    case BottomRight:
        setCursor(Qt::SizeFDiagCursor);
        break;
    case TopRight:
    case BottomLeft:
        setCursor(Qt::SizeBDiagCursor);
        break;
    }
}

void ImageCropper::mousePressEvent(QMouseEvent* event)
{
    __EnsureSelection();
    // Only the left button starts a drag; every following move is measured from the snapshot taken
    // here.
    if (event->button() == Qt::LeftButton)
    {
        d->dragging = true;
        d->pressPoint = event->localPos();
        d->selectionAtPress = d->selection;
    }
    __UpdateCursor(event->localPos());
}

void ImageCropper::mouseReleaseEvent(QMouseEvent* event)
{
    d->dragging = false;
    __UpdateCursor(event->localPos());
}

QRectF ImageCropper::__Resized(SelectionZone zone, QPointF delta) const
{
    const qreal x0 = d->selectionAtPress.x(), y0 = d->selectionAtPress.y();
    const qreal w0 = d->selectionAtPress.width(), h0 = d->selectionAtPress.height();
    const qreal dx = delta.x(), dy = delta.y();
    qreal x = x0, y = y0, w = w0, h = h0;
    // Free proportion: each dragged edge follows the pointer on its own axis, and the opposite
    // edges stay where they were.
    if (!d->ratioLocked)
    {
        if (zone == Top || zone == TopLeft || zone == TopRight)
        {
            y = y0 + dy;
            h = h0 - dy;
        }
        if (zone == Bottom || zone == BottomLeft || zone == BottomRight)
            h = h0 + dy;
        if (zone == Left || zone == TopLeft || zone == BottomLeft)
        {
            x = x0 + dx;
            w = w0 - dx;
        }
        if (zone == Right || zone == TopRight || zone == BottomRight)
            w = w0 + dx;
        return QRectF(x, y, w, h);
    }
    // Locked proportion: kw turns a height change into a width change and kh does the reverse.
    // Top, Left and Right keep the bottom edge; Top, Right and Bottom keep the left edge; Left
    // keeps the right edge. At 4:3, dragging Top up by 30 raises the top by 30 and widens the
    // selection by 40 to the right.
    const qreal kw = d->aspectFactors.width(), kh = d->aspectFactors.height();
    const auto top = [&] { y = y0 + dy, h = h0 - dy, w = w0 - dy * kw; };
    const auto left = [&] { x = x0 + dx, w = w0 - dx, y = y0 + dx * kh, h = h0 - dx * kh; };
    const auto right = [&] { w = w0 + dx, y = y0 - dx * kh, h = h0 + dx * kh; };
    switch (zone)
    {
    case Top:
        top();
        break;
    case Bottom:
        h = h0 + dy, w = w0 + dy * kw;
        break;
    case Left:
        left();
        break;
    case Right:
        right();
        break;
    // Each corner keeps the opposite corner fixed and follows either the horizontal or the
    // vertical offset, whichever gives the taller and so larger rectangle: at 4:3, dx -40 with dy
    // -10 follows dx and grows the selection by 40 by 30.
    case TopLeft:
        if (dy > dx * kh)
            left();
        else
            y = y0 + dy, h = h0 - dy, x = x0 + dy * kw, w = w0 - dy * kw;
        break;
    case TopRight:
        if (dy > -dx * kh)
            right();
        else
            top();
        break;
    case BottomLeft:
        if (dx * kh < -dy)
            x = x0 + dx, w = w0 - dx, h = h0 - dx * kh;
        else
            h = h0 + dy, x = x0 - dy * kw, w = w0 + dy * kw;
        break;
    case BottomRight:
        if (dy < dx * kh)
            w = w0 + dx, h = h0 + dx * kh;
        else
            h = h0 + dy, w = w0 + dy * kw;
        break;
    default:
        break;
    }
    return QRectF(x, y, w, h);
}

void ImageCropper::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->localPos();
    if (!d->dragging)
    {
        d->dragZone = ZoneOf(d->selection, at);
        __UpdateCursor(at);
        return;
    }
    // A press outside the selection drags nothing.
    if (d->dragZone == None)
        return;
    const QPointF delta = at - d->pressPoint;
    if (d->dragZone == Inside)
    {
        // A move keeps the size and slides back inside the picture where it would leave it.
        d->selection = __Clamped(d->selectionAtPress.translated(delta), true);
    }
    else
    {
        const QRectF next = __Resized(d->dragZone, delta);
        // A resize that would turn the selection inside out, or leave zero width or height, is
        // ignored, and the previous selection stays.
        if (next.width() > 0 && next.height() > 0)
        {
            const QRectF inside = __Clamped(next, false);
            // A fixed proportion is never cut: a resize that would leave the picture is refused.
            if (!d->ratioLocked)
            {
                // A free resize is clipped to the picture and kept only if something of it
                // remains.
                if (inside.width() > 0 && inside.height() > 0)
                    d->selection = inside;
            }
            else if (inside == next)
            {
                d->selection = next;
            }
        }
    }
    update();
}

QPixmap ImageCropper::selectedPixmap() const
{
    if (d->sourceImage.isNull())
        return QPixmap();
    // Repeats __FittedRect's centring with fractional offsets; fx and fy then turn widget pixels
    // into source pixels. Example: a 1600 by 1200 picture in an 800 by 400 widget is fitted at 533
    // by 400 from x 133.5, so a selection at x 233.5 starts near source x 300.
    QSize scaled;
    __FittedRect(&scaled);
    qreal left = 0, top = 0;
    if (scaled.height() == height())
        left = (width() - scaled.width()) * 0.5;
    else
        top = (height() - scaled.height()) * 0.5;
    const float fx = float(d->sourceImage.width()) / scaled.width();
    const float fy = float(d->sourceImage.height()) / scaled.height();
    const QRectF& s = d->selection;
    const QRect cut = QRectF((s.x() - left) * fx, (s.y() - top) * fy, s.width() * fx, s.height() * fy).toRect();
    return d->sourceImage.copy(cut);
}
