/*
 * Loads pictures by trying two formats in turn, and cuts spend-level badges out of a resource
 * strip.
 */
#include "src/GUI/src/widgets/ImageHelpers.h"

namespace
{
template <class Picture>
Picture LoadEitherFormat(const QString& path)
{
    const bool jpgFirst = path.endsWith(QLatin1String("jpg"));
    Picture picture;
    if (!picture.load(path, jpgFirst ? "jpg" : "png"))
        picture.load(path, jpgFirst ? "png" : "jpg");
    return picture;
}

const int kSpendLevelPitch = 28;
}  // namespace

QImage LoadImageFile(const QString& path) { return LoadEitherFormat<QImage>(path); }
QPixmap LoadPixmapFile(const QString& path) { return LoadEitherFormat<QPixmap>(path); }

QPixmap GetSpendLevelIcon(int level)
{
    if (level <= 0)
        return QPixmap();
    const QPixmap strip(":/style/style/spend_level.png");
    // A QRect made from two corners includes both, so level 2 spans x 28 to 56, which is 29
    // columns. Intersecting with the strip trims the last cut and empties one that lies wholly
    // past the edge.
    const QRect cut = QRect(QPoint(kSpendLevelPitch * (level - 1), 0), QPoint(kSpendLevelPitch * level, strip.height()))
                          .intersected(strip.rect());
    if (cut.isEmpty())
        return QPixmap();
    return strip.copy(cut);
}
