/*
 * Builds one channel tile from its record: title and viewer count at once, the cover later from
 * the resource manager. The load callback holds only a guarded pointer and passes a successful
 * result to __OnUpdateImage2. That method re-queues itself onto the GUI thread when needed, then
 * reads and scales the file. The tile filters its own enter and leave events to switch a style
 * property, and a left press emits the channel.
 */
#include "src/GUI/src/home/ChannelButtonWidget.h"

#include <QEvent>
#include <QLabel>
#include <QMetaType>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/logic/data/ChannelInfoWrapper.h"
#include "src/logic/res/ResManager.h"
#include "ui_ChannelButtonWidget.h"

Q_DECLARE_METATYPE(ORLUTIL::CDownloadTask)

ChannelButtonWidget::ChannelButtonWidget(channelInfoWrapperPtr_t channel, QWidget* parent)
    : QWidget(parent), ui(new Ui::ChannelButtonWidget), m_channel(std::move(channel))
{
    ui->setupUi(this);

    auto* live = new QLabel(this);
    live->setPixmap(QPixmap(":/style/style/ic_live.png"));
    live->adjustSize();
    // Placed against the right edge of the size the form has at construction; a later resize does
    // not move it.
    live->move(width() - 50, 0);
    live->raise();

    int type = 0;
    std::string id;
    // Without a cover reference no load starts, and the image label keeps what the form gave it.
    if (m_channel->GetCoverPicture(type, id))
    {
        // The cover comes later when it is not cached; the tile may be gone by
        // then (the grid was rebuilt), and the guard drops the picture.
        QPointer<ChannelButtonWidget> self(this);
        ManagerNS::CResManager::Instance()->LoadResource(
            type, id,
            [self](ORLUTIL::CDownloadTask task)
            {
                if (self && task.bSuccess)
                    self->__OnUpdateImage2(task);
            },
            false);
    }

    ui->titleLabel->setText(QString::fromStdString(m_channel->GetTitle()));
    ui->ccuLabel->setText(QString::number(m_channel->GetCCU()));
    // Filtering its own events lets the enter and leave handling live in eventFilter.
    installEventFilter(this);
}

ChannelButtonWidget::~ChannelButtonWidget()
{
    if (ui != nullptr)
        LOG_WRITE(LOG_LEVEL_DEBUG, "ChannelButtonWidget dtor");
    delete ui;
}

bool ChannelButtonWidget::HasCover() const
{
    return ui->buttonImage->pixmap() != nullptr && !ui->buttonImage->pixmap()->isNull();
}

void ChannelButtonWidget::__OnUpdateImage2(ORLUTIL::CDownloadTask task)
{
    if (!NotifyNS::IsGuiThread())
    {
        // Queued by slot name, so the type must be registered and the method must stay a slot.
        qRegisterMetaType<ORLUTIL::CDownloadTask>("ORLUTIL::CDownloadTask");
        QMetaObject::invokeMethod(this, "__OnUpdateImage2", Qt::QueuedConnection,
                                  Q_ARG(ORLUTIL::CDownloadTask, task));
        return;
    }
    const QPixmap picture = LoadPixmapFile(QString::fromStdWString(task.strLocalPath));
    // An unreadable file leaves the earlier picture in place.
    if (picture.isNull())
        return;
    const QSize size = ui->buttonImage->size();
    // Expanding fills the whole label, so part of a picture with another proportion falls outside
    // it.
    const QPixmap scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::FastTransformation);
    ui->buttonImage->show();
    ui->buttonImage->setPixmap(scaled);
}

bool ChannelButtonWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && (event->type() == QEvent::Enter || event->type() == QEvent::Leave))
    {
        const QString state = event->type() == QEvent::Enter ? "hover" : "normal";
        if (state != m_state)
        {
            m_state = state;
            // A changed dynamic property restyles the widget only after unpolish and polish;
            // comparing with m_state avoids doing that on repeated events.
            ui->bodyWidget->setProperty("buttonState", state);
            ui->bodyWidget->style()->unpolish(ui->bodyWidget);
            ui->bodyWidget->style()->polish(ui->bodyWidget);
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ChannelButtonWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && event->modifiers() != Qt::ControlModifier)
        emit ChannelButtonWidgetClicked(m_channel);
}
