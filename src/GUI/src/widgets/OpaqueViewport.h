#pragma once
// A scroll area whose viewport paints its own plain background. Views that
// repaint many times a second (the chat at every line, the gift feed at every
// row and under the gift animation) would otherwise have every widget under
// them paint its background again for each repaint: the main window, its
// rounded body, the page and the panels between. Qt skips what lies under an
// opaque widget.
//
// The colour must be the one that shows through the viewport already: the
// view looks exactly as before.
class QAbstractScrollArea;
class QColor;
class QWidget;

void PaintViewportOpaquely(QAbstractScrollArea* view, const QColor& background);

// The same for any widget that repaints often and lets what lies under it
// show through (a scroll bar with a margin).
void PaintOpaquely(QWidget* widget, const QColor& background);

// The object name of what paints the background, a child of the widget.
inline constexpr const char* kOpaqueViewportFill = "opaqueViewportFill";
