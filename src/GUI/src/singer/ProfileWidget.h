#pragma once
// The popup under the broadcaster's nick name: one Logout button.
#include "src/GUI/src/singer/FocusPopupWidget.h"

namespace Ui
{
class ProfileWidget;
}

class ProfileWidget : public FocusPopupWidget
{
    Q_OBJECT
public:
    explicit ProfileWidget(QWidget* parent = nullptr);
    ~ProfileWidget() override;

signals:
    void logoutClicked();

private slots:
    void on_logoutButton_clicked();

private:
    Ui::ProfileWidget* ui;
};
