#pragma once
// The program's notices and yes/no questions: a small white box inside a
// CommonDialog frame.
//
//   ShowMessageBox(parent, title, text, buttons)    modal; 1 for OK, 0 otherwise
//   ShowTimeoutMessageBox(parent, title, text, timeoutText, onTimeout, timeoutMs, buttons)
//                                                   non-modal; returns 0 at once
//
// buttons is a bit set: bit 0 shows OK, bit 1 shows Cancel. An empty title
// becomes "Tolvane LIVE". Texts are shown as plain text, as passed (callers
// translate them when they want). The timeout box shows `text` at once; after
// timeoutMs it runs onTimeout, shows timeoutText and an OK button; it closes on
// OK or on the event MessageBoxClose, raised from any thread. Both open centred
// over the parent's window (the main window when the parent is null or hidden),
// inside that window's screen.
#include <QString>
#include <QWidget>
#include <atomic>
#include <functional>

#include "src/GUI/src/notify/NotifyEvents.h"

class CommonDialog;

namespace Ui
{
class MessageBoxWidget;
}

int ShowMessageBox(QWidget* parent, QString title, QString text, int buttons);
int ShowTimeoutMessageBox(QWidget* parent, QString title, const QString& text, const QString& timeoutText,
                          std::function<void()> onTimeout, int timeoutMs, int buttons);

class MessageBoxWidget : public QWidget
{
    Q_OBJECT
public:
    explicit MessageBoxWidget(QWidget* parent);
    ~MessageBoxWidget() override;

    void SetMessage(QString text, int buttons);

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();

private:
    Ui::MessageBoxWidget* ui;
};

class TimeoutMessageBoxWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TimeoutMessageBoxWidget(QWidget* parent);
    ~TimeoutMessageBoxWidget() override;

    void SetMessage(QString text, QString timeoutText, int timeoutMs, CommonDialog* dialog,
                    std::function<void()> onTimeout);

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void on_cancelButton_clicked();
    void on_okButton_clicked();
    void OnDisplayTimeout();
    void ProcessMessageBoxTimeout();
    // Called on the raiser's thread: marks the box closed at once (so a timeout
    // that has not run yet never runs the callback) and leaves the rest to the
    // GUI thread.
    void ProcessMessageBoxClose();

private slots:
    // Invoked by name from other threads: Qt alone then owns the queued call,
    // with no slot object of ours freed on the raising thread.
    void __CloseOnGuiThread();

private:

    NotifyNS::CMessageBoxTimeoutNotify<TimeoutMessageBoxWidget> m_timeoutNotify{this};
    NotifyNS::CMessageBoxCloseNotify<TimeoutMessageBoxWidget> m_closeNotify{this};
    Ui::MessageBoxWidget* ui;
    int m_timeoutMs = 0;
    CommonDialog* m_dialog = nullptr;
    std::function<void()> m_onTimeout;
    QString m_timeoutText;
    std::atomic<bool> m_closed{false};
};
