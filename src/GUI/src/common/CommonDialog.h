#pragma once
// The frame of every question and message of the program: a dark rounded box
// with a title bar, an optional close button and a body holding one content
// widget. The content reports its decision with the signals okButtonClicked()
// and cancelButtonClicked(), which accept or reject the dialog. Each time it is
// shown, unless its caller moved it, the frame opens centred over the window
// that asked for it (the main window when that one is not shown), inside that
// window's screen.
//
//   CommonDialog dlg(parent, true);
//   auto* content = new SomeContent(&dlg);
//   dlg.SetContentWidget(content);
//   dlg.SetTitle(title);
//   return dlg.exec();  // 1 accepted, 0 rejected
#include <QString>

#include "src/GUI/src/base/DragableFrameless.h"

namespace Ui
{
class CommonDialog;
}

class CommonDialog : public DragableFramelessDialog
{
    Q_OBJECT
public:
    CommonDialog(QWidget* parent, bool showClose);
    ~CommonDialog() override;

    // Adds `content` to the body and wires its two decision signals.
    void SetContentWidget(QWidget* content);
    // Shown as plain text: titles may come from outside.
    void SetTitle(QString title);

    // Places the frame, at its current size, before it shows.
    void setVisible(bool visible) override;

public slots:
    void OnCancelButtonClicked();
    void OnOkButtonClicked();

private:
    void __PlaceOverHost();

    Ui::CommonDialog* ui;
    bool m_showClose;
};
