#pragma once
// Picture loaders for files whose name may lie about their format, and the
// spend-level badge cut out of the pack's strip.
#include <QImage>
#include <QPixmap>
#include <QString>

// A name ending in "jpg" (lower case only) is tried as JPEG first, anything else
// as PNG first; the other format is tried when the first fails. Null when both fail.
QImage LoadImageFile(const QString& path);
QPixmap LoadPixmapFile(const QString& path);

// The badge of a spend level (1 is the leftmost of ":/style/style/spend_level.png",
// 28 pixels apart): the 29-pixel-wide cut from 28 * (level - 1), clipped to the
// strip. The strip leaves the first column of every badge clear, so the 29th
// column never shows the neighbour. Level 0 or below, or past the strip: a null pixmap.
QPixmap GetSpendLevelIcon(int level);
