#pragma once
// Shows a picture fitted into the widget and lets the user move and resize a
// selection over it, optionally with a fixed width-to-height proportion;
// selectedPixmap() returns the selected part at the picture's own resolution.
// The selection stays inside the fitted picture.
#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <memory>

struct ImageCropperPrivate;

class ImageCropper : public QWidget
{
    Q_OBJECT
public:
    enum SelectionZone
    {
        None = 0,
        Inside,
        Top,
        Bottom,
        Left,
        Right,
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
    };

    explicit ImageCropper(QWidget* parent = nullptr);
    ~ImageCropper() override;

    QPixmap selectedPixmap() const;

    // For the window tests: the selection in widget coordinates and the zone of a point.
    QRectF selection() const;
    static SelectionZone ZoneOf(const QRectF& selection, const QPointF& point);

public slots:
    void setImage(const QPixmap& image);
    void setBackgroundColor(const QColor& color);
    void setCroppingRectBorderColor(const QColor& color);
    void setProportion(const QSizeF& proportion);
    void setProportionFixed(bool fixed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRect __FittedRect(QSize* scaled = nullptr) const;
    void __EnsureSelection();
    void __UpdateCursor(const QPointF& at);
    QRectF __Resized(SelectionZone zone, QPointF d) const;
    QRectF __Clamped(const QRectF& r, bool moving) const;

    std::unique_ptr<ImageCropperPrivate> d;
};
