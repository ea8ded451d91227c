#include "src/GUI/src/widgets/PlainText.h"

QString PlainToolTip(const QString& text)
{
    // A tooltip has no text-format switch: it is made rich text on purpose, with
    // the text escaped, so nothing in it is ever taken for a tag.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
