#pragma once
// The question before the broadcaster bans a viewer, with a free-text
// reason. OK sends the request on the channel connection and accepts the
// dialog; Cancel, the close button and Escape send nothing.
#include <QString>
#include <QWidget>

#include "src/GUI/src/confirm/UserConfirmWidget.h"

namespace Ui
{
class BanUserWidget;
}

class BanUserWidget : public UserConfirmWidget
{
    Q_OBJECT
public:
    // Shows the modal dialog for that viewer; 1 after OK, else 0.
    static int ShowBanDialog(int userId, QString nickname, QWidget* parent);

    explicit BanUserWidget(QWidget* parent = nullptr);
    ~BanUserWidget() override;

    void SetUserInfo(int userId, QString nickname);

public slots:
    void on_okButton_clicked();

private:
    Ui::BanUserWidget* ui;
};
