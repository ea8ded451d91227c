#include "src/GUI/src/live/PrintGiftPanel.h"

#include <QColor>
#include <QListWidget>
#include <QPointer>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QShowEvent>

#include "src/GUI/src/live/EnterRoomDialog.h"
#include "src/GUI/src/live/GiftAnimationWidget.h"
#include "src/GUI/src/live/GiftBannerWidget.h"
#include "src/GUI/src/live/SendGiftWidget.h"
#include "src/GUI/src/live/SingerMissionPanel.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/widgets/OpaqueViewport.h"
#include "src/GUI/src/widgets/RenderedRows.h"
#include "src/GUI/src/widgets/VisibleRowWidgets.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/GiftBannerNotifyReplyWrapper.h"
#include "src/logic/data/SendGiftWrapper.h"
#include "ui_PrintGiftPanel.h"

namespace
{
// One gift row: the unit of a gift and its running number.
class GiftRowItem : public QListWidgetItem
{
public:
    GiftRowItem(SendGiftWrapperPtr_t gift, int number)
        : QListWidgetItem(nullptr, QListWidgetItem::UserType), gift(std::move(gift)), number(number)
    {
    }
    const SendGiftWrapperPtr_t gift;
    const int number;
};

const GiftRowItem* GiftRowAt(const QListWidget* list, int row)
{
    return row >= 0 && row < list->count() ? static_cast<const GiftRowItem*>(list->item(row)) : nullptr;
}

// One banner row: the banner it shows.
class BannerRowItem : public QListWidgetItem
{
public:
    explicit BannerRowItem(GiftBannerNotifyReplyWrapperPtr_t banner)
        : QListWidgetItem(nullptr, QListWidgetItem::UserType), banner(std::move(banner))
    {
    }
    const GiftBannerNotifyReplyWrapperPtr_t banner;
};

GiftBannerNotifyReplyWrapperPtr_t BannerAt(const QListWidget* list, int row)
{
    return row >= 0 && row < list->count() ? static_cast<const BannerRowItem*>(list->item(row))->banner
                                           : GiftBannerNotifyReplyWrapperPtr_t();
}
}  // namespace

PrintGiftPanel::PrintGiftPanel(QWidget* parent) : QWidget(parent), ui(new Ui::PrintGiftPanel)
{
    ui->setupUi(this);
    __InitUI();
}

PrintGiftPanel::~PrintGiftPanel() { delete ui; }

void PrintGiftPanel::__InitUI()
{
    m_giftList = ui->giftListWidget;
    m_bannerList = ui->bannerWidget;
    for (QListWidget* list : {m_giftList, m_bannerList})
    {
        list->setFlow(QListView::TopToBottom);
        list->setWrapping(false);
        list->setMovement(QListView::Static);
        list->setResizeMode(QListView::Adjust);
        list->scrollToTop();
        list->show();
        // Rows come in, scroll and sit under the gift animation many times a
        // second: the lists paint the white of the page under them themselves,
        // and nothing under them paints again.
        PaintViewportOpaquely(list, QColor(255, 255, 255));
    }
    auto* giftForm = new SendGiftWidget(SendGiftWrapperPtr_t(), 0, nullptr);
    m_giftRows = new RenderedRows(m_giftList, giftForm,
                                  [this](QWidget* form, const QModelIndex& index)
                                  {
                                      const GiftRowItem* row = GiftRowAt(m_giftList, index.row());
                                      auto* gift = static_cast<SendGiftWidget*>(form);
                                      gift->SetRow(row->gift, row->number);
                                      return gift->HasPicture();
                                  });
    connect(giftForm, &SendGiftWidget::pictureArrived, m_giftRows, &RenderedRows::FormChanged);
    m_bannerRows = new VisibleRowWidgets(
        m_bannerList,
        [this](QWidget* viewport, const QModelIndex& index)
        { return new GiftBannerWidget(BannerAt(m_bannerList, index.row()), viewport); },
        [this](QWidget* widget, const QModelIndex& index)
        { static_cast<GiftBannerWidget*>(widget)->SetBanner(BannerAt(m_bannerList, index.row())); });
    m_missionPanel = new SingerMissionPanel(this);
    m_animation = new GiftAnimationWidget(this);
    // A long mission title widens the card: it stays anchored to the list's corner.
    m_missionPanel->installEventFilter(this);
    m_rowTimer.setSingleShot(true);
    m_rowTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rowTimer, &QTimer::timeout, this, &PrintGiftPanel::__DrainRows);
}

void PrintGiftPanel::__PlaceOverlays()
{
    const int listWidth = m_giftList->width();
    m_missionPanel->move(listWidth - m_missionPanel->width(), 10);
    m_missionPanel->raise();
    m_animation->move(listWidth - m_animation->width(), m_missionPanel->height() + 20);
    m_animation->raise();
}

void PrintGiftPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    __PlaceOverlays();
}

void PrintGiftPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The page may be resized while shown: the overlays keep to the list's corner.
    if (isVisible())
        __PlaceOverlays();
}

bool PrintGiftPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_missionPanel && event->type() == QEvent::Resize && isVisible())
        __PlaceOverlays();
    return QWidget::eventFilter(watched, event);
}

void PrintGiftPanel::SetClock(Clock clock)
{
    m_clock = std::move(clock);
}

std::chrono::steady_clock::time_point PrintGiftPanel::__Now() const
{
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void PrintGiftPanel::ProcessSendGift(SendGiftWrapperPtr_t gift)
{
    NOTIFY_REPOST_TO_GUI(SendGift, gift);
    const int quantity = gift ? static_cast<int>(qMin<uint32_t>(gift->GetQuantity(), INT32_MAX)) : 0;
    if (quantity <= 0)
        return;
    int first = 1;
    const bool clear = quantity > kMaxUnitsKept;
    if (clear)
    {
        // The list is emptied before this gift's rows: rows still waiting would
        // only be removed with it.
        first = quantity - kMaxUnitsKept;
        m_pending.clear();
        m_rowTimer.stop();
    }
    if (m_pending.empty())
        m_headSince = __Now();
    for (int i = first; i <= quantity; ++i) m_pending.push_back({gift, i, (quantity - i) / 2, clear && i == first});
    // Rows that would be pushed out of the bounded list by the rows behind them
    // are never added; an emptying they carried goes to the first row kept.
    bool carriedClear = false;
    while (m_pending.size() > static_cast<size_t>(kMaxGiftRows))
    {
        carriedClear = carriedClear || m_pending.front().clearFirst;
        m_pending.pop_front();
        m_headSince = __Now();
    }
    if (carriedClear)
        m_pending.front().clearFirst = true;
    if (!m_rowTimer.isActive())
        __DrainRows();
}

void PrintGiftPanel::__DrainRows()
{
    while (!m_pending.empty())
    {
        const PendingRow& head = m_pending.front();
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(__Now() - m_headSince);
        if (waited.count() < head.waitMs)
        {
            m_rowTimer.start(static_cast<int>(head.waitMs - waited.count()));
            return;
        }
        if (head.clearFirst)
            m_giftList->clear();
        const PendingRow row = head;
        m_pending.pop_front();
        __AddGiftRow(row.gift, row.number);
        // The next row's wait starts once this one is built: building a row takes
        // a few milliseconds, which used to use up the short waits, so a gift of
        // many units built all its rows in one go and held up painting and input.
        m_headSince = __Now();
    }
}

int PrintGiftPanel::GiftRowNumber(int row) const
{
    const GiftRowItem* item = GiftRowAt(m_giftList, row);
    return item != nullptr ? item->number : -1;
}

GiftBannerWidget* PrintGiftPanel::BannerRowWidget(int row) const
{
    if (!BannerAt(m_bannerList, row))
        return nullptr;
    return static_cast<GiftBannerWidget*>(m_bannerRows->RowWidget(m_bannerList->model()->index(row, 0)));
}

SendGiftWidget* PrintGiftPanel::GiftRowForm(int row) const
{
    if (GiftRowAt(m_giftList, row) == nullptr)
        return nullptr;
    return static_cast<SendGiftWidget*>(m_giftRows->BoundForm(m_giftList->model()->index(row, 0)));
}

void PrintGiftPanel::__AddGiftRow(const SendGiftWrapperPtr_t& gift, int number)
{
    // Every row is as high as the form; its width stays below the list's, so
    // the list's width decides (as it did when each row measured its widget).
    auto* item = new GiftRowItem(gift, number);
    item->setSizeHint(SendGiftWidget::RowSize());
    m_giftList->addItem(item);
    __TrimTop(m_giftList, kMaxGiftRows);
    m_giftList->scrollToBottom();
}

void PrintGiftPanel::__AddBannerRow(const GiftBannerNotifyReplyWrapperPtr_t& banner)
{
    // A row's size is its level's; the widget that shows it is one another
    // row gave up, or made when more rows come into sight.
    const VisibleRowWidgets::Batch batch(m_bannerRows);
    auto* item = new BannerRowItem(banner);
    item->setSizeHint(GiftBannerWidget::RowSize(banner->GetLevel()));
    m_bannerList->addItem(item);
    __TrimTop(m_bannerList, kMaxBannerRows);
    m_bannerList->scrollToBottom();
}

void PrintGiftPanel::__TrimTop(QListWidget* list, int maxRows)
{
    while (list->count() > maxRows) delete list->takeItem(0);
}

bool PrintGiftPanel::__IsOwnRoom(const GiftBannerNotifyReplyWrapperPtr_t& banner)
{
    const ManagerNS::CChannelManager* channel = ManagerNS::CChannelManager::Instance();
    return channel->IsInChannel() && banner->GetChannelId() == static_cast<uint32_t>(channel->GetChannelId()) &&
           banner->GetSubChannelId() == channel->GetSubChannelId();
}

void PrintGiftPanel::ProcessGiftBanner(GiftBannerNotifyReplyWrapperPtr_t banner)
{
    NOTIFY_REPOST_TO_GUI(GiftBanner, banner);
    if (!banner)
        return;
    __AddBannerRow(banner);
    if (__IsOwnRoom(banner))
        m_animation->StartAnimation(banner->GetLevel(), banner->GetGiftId());
}

void PrintGiftPanel::ProcessEnterRoom(UserInfoWrapperPtr_t user)
{
    NOTIFY_REPOST_TO_GUI(EnterRoom, user);
    __ShowEnterRoom(std::move(user));
}

void PrintGiftPanel::__ShowEnterRoom(UserInfoWrapperPtr_t user)
{
    // Each row's strip is a window of its own, made once and shown again for
    // each entry of that row (a new top-level window per entry cost the GUI
    // thread milliseconds each). An entry that comes while the strip of the
    // next row is still showing is dropped, not queued: a burst of entries
    // would otherwise keep the rows busy with old arrivals for minutes, and
    // the rows are only ever three.
    static_assert(sizeof(m_entryPopups) / sizeof(m_entryPopups[0]) == EnterRoomDialog::kRows, "a strip per row");
    QPointer<EnterRoomDialog>& slot = m_entryPopups[m_entrySlot];
    if (slot && slot->isVisible())
        return;
    if (slot)
        slot->SetUser(std::move(user));
    else
        slot = new EnterRoomDialog(std::move(user), this);
    EnterRoomDialog* popup = slot;
    const QSize hint = popup->sizeHint();
    popup->show();
    const QPoint origin = m_giftList->parentWidget()->mapToGlobal(m_giftList->pos());
    const int y = origin.y() + m_entrySlot * hint.height();
    auto* slide = new QPropertyAnimation(popup, "geometry", popup);
    slide->setDuration(EnterRoomDialog::kSlideMs);
    slide->setStartValue(QRect(origin.x() + m_giftList->width() + popup->width(), y, hint.width(), hint.height()));
    slide->setEndValue(QRect(origin.x(), y, hint.width(), hint.height()));
    slide->start(QAbstractAnimation::DeleteWhenStopped);
    m_entrySlot = (m_entrySlot + 1) % EnterRoomDialog::kRows;
    emit enterRoomShown(popup);
}
