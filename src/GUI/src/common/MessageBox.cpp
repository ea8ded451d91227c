#include "src/GUI/src/common/MessageBox.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>
#include <utility>

#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/res/UiText.h"
#include "ui_MessageBoxWidget.h"

namespace
{
const char kDefaultTitle[] = "Tolvane LIVE";

// Both boxes: buttons hidden, dictionary texts, the text at its natural size.
void FillBox(Ui::MessageBoxWidget* ui, const QString& text)
{
    ui->okButton->hide();
    ui->cancelButton->hide();
    ui->cancelButton->setText(TextNS::trans("Cancel"));
    ui->okButton->setText(TextNS::trans("OK"));
    ui->msgLabel->setText(text);
    ui->msgLabel->adjustSize();
}

// The frame's designed size suits large contents; a box is as wide as its form
// (more for long words) and as high as its text.
void FitFrame(CommonDialog* dialog, QWidget* content)
{
    content->setMinimumWidth(content->width());
    dialog->adjustSize();
}

QString TitleOrDefault(const QString& title) { return title.isEmpty() ? QString(kDefaultTitle) : title; }

// Every box's way to the screen: its content and title in the frame, the frame
// at its size; the caller then shows it, and the frame places itself.
void Dress(CommonDialog* box, QWidget* content, const QString& title)
{
    box->SetContentWidget(content);
    box->SetTitle(TitleOrDefault(title));
    FitFrame(box, content);
}
}  // namespace

int ShowMessageBox(QWidget* parent, QString title, QString text, int buttons)
{
    CommonDialog dialog(parent, true);
    auto* content = new MessageBoxWidget(&dialog);
    content->SetMessage(text, buttons);
    Dress(&dialog, content, title);
    return dialog.exec();
}

int ShowTimeoutMessageBox(QWidget* parent, QString title, const QString& text, const QString& timeoutText,
                          std::function<void()> onTimeout, int timeoutMs, int /*buttons*/)
{
    auto* dialog = new CommonDialog(parent, false);
    auto* content = new TimeoutMessageBoxWidget(dialog);
    content->SetMessage(text, timeoutText, timeoutMs, dialog, std::move(onTimeout));
    Dress(dialog, content, title);
    dialog->show();
    return 0;
}

MessageBoxWidget::MessageBoxWidget(QWidget* parent) : QWidget(parent), ui(new Ui::MessageBoxWidget)
{
    ui->setupUi(this);
}

MessageBoxWidget::~MessageBoxWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "MessageBoxWidget dtor");
}

void MessageBoxWidget::SetMessage(QString text, int buttons)
{
    FillBox(ui, text);
    ui->okButton->setVisible(buttons & 1);
    ui->cancelButton->setVisible(buttons & 2);
}

void MessageBoxWidget::on_cancelButton_clicked() { emit cancelButtonClicked(); }
void MessageBoxWidget::on_okButton_clicked() { emit okButtonClicked(); }

TimeoutMessageBoxWidget::TimeoutMessageBoxWidget(QWidget* parent) : QWidget(parent), ui(new Ui::MessageBoxWidget)
{
    // The same form as the modal box, under this widget's own name.
    setObjectName("TimeoutMessageBoxWidget");
    ui->setupUi(this);
}

TimeoutMessageBoxWidget::~TimeoutMessageBoxWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "TimeoutMessageBoxWidget dtor");
}

void TimeoutMessageBoxWidget::SetMessage(QString text, QString timeoutText, int timeoutMs, CommonDialog* dialog,
                                         std::function<void()> onTimeout)
{
    m_timeoutMs = timeoutMs;
    m_dialog = dialog;
    m_onTimeout = std::move(onTimeout);
    m_timeoutText = timeoutText;
    FillBox(ui, text);
    // Bound to this widget: the timer dies with the box.
    QTimer::singleShot(m_timeoutMs, this, &TimeoutMessageBoxWidget::OnDisplayTimeout);
}

void TimeoutMessageBoxWidget::on_cancelButton_clicked() {}

void TimeoutMessageBoxWidget::on_okButton_clicked()
{
    if (m_dialog != nullptr)
        m_dialog->deleteLater();
}

void TimeoutMessageBoxWidget::OnDisplayTimeout()
{
    if (m_onTimeout && !m_closed.load())
    {
        // A copy: the callback may raise MessageBoxClose itself.
        const std::function<void()> callback = m_onTimeout;
        callback();
    }
    ui->msgLabel->setText(m_timeoutText);
    ui->msgLabel->adjustSize();
    ui->okButton->show();
}

void TimeoutMessageBoxWidget::ProcessMessageBoxTimeout() {}

void TimeoutMessageBoxWidget::ProcessMessageBoxClose()
{
    m_closed.store(true);
    if (QThread::currentThread() == thread())
    {
        __CloseOnGuiThread();
        return;
    }
    // Dropped by Qt when the box is gone before the call runs.
    QMetaObject::invokeMethod(this, "__CloseOnGuiThread", Qt::QueuedConnection);
}

void TimeoutMessageBoxWidget::__CloseOnGuiThread()
{
    m_onTimeout = nullptr;
    if (m_dialog != nullptr)
        m_dialog->deleteLater();
}
