#pragma once
// The room-event feed of the broadcast page: on the left one row per unit of
// every gift sent into the room, on the right one row per gift banner of the
// service, over the gift list's top right the mission card and the gift
// animation, and a slide-in strip for every viewer who enters.
//
// Gift rows are queued and added by a timer chain: row i of a gift of q units
// waits (q - i) / 2 ms (monotonic clock) after the row before it, so a large
// gift unrolls instead of landing at once, without any nested event loop. Both
// lists are bounded by removing whole rows from the top. A gift row is a list
// item holding its gift and number, drawn from one row widget bound to it in
// turn (RenderedRows): a new row costs one drawing of that widget, and the rows
// already there are copied, not painted again widget by widget, as the list
// moves up. Banner rows come seldom and have widgets for the rows in sight,
// handed from row to row (VisibleRowWidgets). At most one entry strip per row
// is shown; an entry that finds its row busy is dropped. Each row has one
// strip window, made for its first entry and shown again for the next ones.
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <functional>

#include "src/GUI/src/notify/NotifyEvents.h"

namespace Ui
{
class PrintGiftPanel;
}
class EnterRoomDialog;
class GiftAnimationWidget;
class GiftBannerWidget;
class QListWidget;
class RenderedRows;
class SendGiftWidget;
class SingerMissionPanel;
class VisibleRowWidgets;

class PrintGiftPanel : public QWidget
{
    Q_OBJECT
public:
    // Units shown of one gift beyond 40: the last 41.
    static constexpr int kMaxUnitsKept = 40;
    static constexpr int kMaxGiftRows = 100;
    static constexpr int kMaxBannerRows = 15;

    explicit PrintGiftPanel(QWidget* parent);
    ~PrintGiftPanel() override;

    QListWidget* GiftList() const { return m_giftList; }
    QListWidget* BannerList() const { return m_bannerList; }
    SingerMissionPanel* MissionPanel() const { return m_missionPanel; }
    GiftAnimationWidget* AnimationOverlay() const { return m_animation; }
    int EntrySlot() const { return m_entrySlot; }
    // Gift rows waiting for their turn.
    size_t PendingRows() const { return m_pending.size(); }
    // The running number of that gift row (-1: no such row), and the row
    // widget bound to that row as the row is drawn (null: no such row).
    int GiftRowNumber(int row) const;
    SendGiftWidget* GiftRowForm(int row) const;
    RenderedRows* GiftRows() const { return m_giftRows; }
    // The widget showing that banner row (null while the row is out of sight).
    GiftBannerWidget* BannerRowWidget(int row) const;

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // What the rows' waits are measured with (null: the steady clock); tests
    // hold it still where they look at what is due.
    void SetClock(Clock clock);

public slots:
    void ProcessSendGift(SendGiftWrapperPtr_t gift);
    void ProcessEnterRoom(UserInfoWrapperPtr_t user);
    void ProcessGiftBanner(GiftBannerNotifyReplyWrapperPtr_t banner);

signals:
    // A viewer-entry strip was shown (tests and the page follow it).
    void enterRoomShown(EnterRoomDialog* popup);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct PendingRow
    {
        SendGiftWrapperPtr_t gift;
        int number;
        int waitMs;
        bool clearFirst;  // the gift list is emptied before this row
    };

    void __InitUI();
    void __PlaceOverlays();
    void __DrainRows();
    std::chrono::steady_clock::time_point __Now() const;
    void __AddGiftRow(const SendGiftWrapperPtr_t& gift, int number);
    void __AddBannerRow(const GiftBannerNotifyReplyWrapperPtr_t& banner);
    void __ShowEnterRoom(UserInfoWrapperPtr_t user);
    static void __TrimTop(QListWidget* list, int maxRows);
    static bool __IsOwnRoom(const GiftBannerNotifyReplyWrapperPtr_t& banner);

    NotifyNS::CSendGiftNotify<PrintGiftPanel> m_sendGiftNotify{this};
    NotifyNS::CEnterRoomNotify<PrintGiftPanel> m_enterRoomNotify{this};
    NotifyNS::CGiftBannerNotify<PrintGiftPanel> m_giftBannerNotify{this};
    Ui::PrintGiftPanel* ui;
    QListWidget* m_giftList = nullptr;
    QListWidget* m_bannerList = nullptr;
    RenderedRows* m_giftRows = nullptr;
    VisibleRowWidgets* m_bannerRows = nullptr;
    int m_entrySlot = 0;
    // The strip window of each entry row (hidden between entries), null until
    // the row's first entry.
    QPointer<EnterRoomDialog> m_entryPopups[3];
    SingerMissionPanel* m_missionPanel = nullptr;
    GiftAnimationWidget* m_animation = nullptr;

    std::deque<PendingRow> m_pending;
    Clock m_clock;
    // When the first waiting row became first: its wait counts from then.
    std::chrono::steady_clock::time_point m_headSince;
    QTimer m_rowTimer;
};
