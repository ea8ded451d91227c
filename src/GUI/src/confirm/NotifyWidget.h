#pragma once
// The question before the broadcaster notifies every online follower, with the
// message to send. OK sends it on the channel connection and accepts the
// dialog; Cancel, the close button and Escape send nothing. Its texts are
// English in every language.
#include <QWidget>

namespace Ui
{
class NotifyWidget;
}

class NotifyWidget : public QWidget
{
    Q_OBJECT
public:
    // Shows the modal dialog; 1 after OK, else 0.
    static int ShowNotifyDialog(QWidget* parent);

    explicit NotifyWidget(QWidget* parent = nullptr);
    ~NotifyWidget() override;

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    Ui::NotifyWidget* ui;
};
