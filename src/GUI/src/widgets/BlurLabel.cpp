#include "src/GUI/src/widgets/BlurLabel.h"

#include <QFileInfo>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QResizeEvent>

namespace
{
// The picture through a blur effect, rendered once. A live effect on the label
// would blur again on every repaint, and the label lies under the camera
// preview, which repaints it at the frame rate.
QPixmap Blurred(const QPixmap& picture, int radius)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(picture);
    auto* effect = new QGraphicsBlurEffect;
    effect->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    effect->setBlurRadius(radius);
    item->setGraphicsEffect(effect);
    scene.addItem(item);
    QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    const QRectF area(QPointF(0, 0), QSizeF(picture.size()));
    scene.render(&painter, area, area);
    painter.end();
    return QPixmap::fromImage(out);
}
}  // namespace

BlurLabel::BlurLabel(QWidget* parent, int blurRadius) : QLabel(parent), m_blurRadius(blurRadius)
{
    __UseLiveBlur(true);
}

bool BlurLabel::SetImage(QString path)
{
    // Reading and blurring a large picture takes a noticeable moment: the same
    // file, unchanged since, keeps what is shown.
    const QFileInfo file(path);
    const Source source{path, file.lastModified(), file.size()};
    if (!m_picture.isNull() && source == m_source)
        return true;
    m_picture = QPixmap(path);
    m_source = m_picture.isNull() ? Source() : source;
    if (m_picture.isNull())
        return false;
    __Show(size());
    return true;
}

void BlurLabel::resizeEvent(QResizeEvent* event) { __Show(event->size()); }

void BlurLabel::__Show(QSize size)
{
    if (m_picture.isNull() || size.isEmpty())
    {
        setPixmap(QPixmap());
        __UseLiveBlur(true);
        return;
    }
    const QPixmap scaled = m_picture.scaled(size.width(), size.height(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    __UseLiveBlur(false);
    setPixmap(m_blurRadius > 0 ? Blurred(scaled, m_blurRadius) : scaled);
}

// Without a picture the label's own background is blurred as it is drawn (a
// soft shadow strip costs little); a picture is shown blurred beforehand.
void BlurLabel::__UseLiveBlur(bool live)
{
    if (m_blurRadius <= 0 || live == (graphicsEffect() != nullptr))
        return;
    if (!live)
    {
        setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsBlurEffect(this);
    effect->setBlurHints(QGraphicsBlurEffect::PerformanceHint);
    effect->setBlurRadius(m_blurRadius);
    setGraphicsEffect(effect);
}
