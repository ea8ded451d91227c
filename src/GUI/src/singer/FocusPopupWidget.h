#pragma once
// The base of the broadcaster panel's popups: a frameless Qt::Popup window,
// so Qt itself closes it on a click anywhere outside. It reports keyboard
// focus coming in and, when it loses the focus or is hidden (Qt's close on an
// outside click hides it without a focus-out), focus going out.
//
// No drag: a popup window grabs the mouse, and a press outside it must reach
// Qt's own handler to close it.
#include <QWidget>

class FocusPopupWidget : public QWidget
{
    Q_OBJECT
public:
    explicit FocusPopupWidget(QWidget* parent = nullptr);

signals:
    void focusChanged(bool in);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
