#pragma once
// Texts from the server shown where Qt would guess the format: a tooltip reads
// anything that looks like markup as rich text.
#include <QString>

// A tooltip that shows `text` exactly as it stands (markup, entities and runs
// of blanks included), on one line.
QString PlainToolTip(const QString& text);
