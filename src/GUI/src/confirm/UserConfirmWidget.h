#pragma once
// What the ban and kick questions share: the two decision signals, Cancel,
// the viewer's id, the "nickname(id)" line in plain text with the dictionary
// texts of the buttons, and the modal frame they are shown in.
#include <QLabel>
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
    template <class W>
    static int Show(int userId, const QString& nickname, QWidget* parent, const QString& title)
    {
        CommonDialog dialog(parent, true);
        auto* content = new W(&dialog);
        content->SetUserInfo(userId, nickname);
        dialog.SetContentWidget(content);
        dialog.SetTitle(title);
        // The frame's designed size suits large contents: this one is small.
        dialog.adjustSize();
        return dialog.exec();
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
