#pragma once
// What the ban and kick questions share: the two decision signals, Cancel,
// the viewer's id, the "nickname(id)" line in plain text with the dictionary
// texts of the buttons, and the modal frame they are shown in.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/res/UiText.h"

class UserConfirmWidget : public QWidget
{
    Q_OBJECT
public:
    explicit UserConfirmWidget(QWidget* parent) : QWidget(parent) {}

    // Shows a question of type W for that viewer in a modal frame; 1 after OK, else 0.
    //
    // `parent` may be a list row that goes away while the question is open (the
    // viewer leaves, the list is replaced): the frame hangs off the row's window
    // instead, lives on the heap and is deleted only if still there. The
    // question keeps the viewer's id, so OK still acts on the viewer it names.
    template <class W>
    static int Show(int userId, const QString& nickname, QWidget* parent, const QString& title)
    {
        QPointer<CommonDialog> dialog(new CommonDialog(parent != nullptr ? parent->window() : nullptr, true));
        auto* content = new W(dialog.data());
        content->SetUserInfo(userId, nickname);
        dialog->SetContentWidget(content);
        dialog->SetTitle(title);
        // The frame's designed size suits large contents: this one is small.
        dialog->adjustSize();
        const int result = dialog->exec();
        delete dialog.data();
        return result;
    }

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void on_cancelButton_clicked() { emit cancelButtonClicked(); }

protected:
    template <class Form>
    void Fill(Form* ui, const QString& question, int userId, const QString& nickname)
    {
        m_userId = userId;
        ui->msgLabel->setText(question);
        ui->userLabel->setText(QString("%1(%2)").arg(nickname).arg(userId));
        ui->cancelButton->setText(TextNS::trans("Cancel"));
        ui->okButton->setText(TextNS::trans("OK"));
        // Return in the reason field must not press a button of the dialog.
        ui->okButton->setAutoDefault(false);
        ui->cancelButton->setAutoDefault(false);
    }

    int m_userId = 0;
};
