// Event handlers that move themselves to the GUI thread through queued calls.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <boost/make_shared.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/GUI/src/notify/NotifyGui.h"

namespace
{
// Creates one QCoreApplication for the whole process on the first call and never deletes it. argc
// and argv are static because Qt keeps referring to them for the application's lifetime. The
// thread that first calls App is the GUI thread that Record compares against.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "program_hub_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the GUI thread's loop until `done` holds (bounded).
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // Bounds the wait: once more than timeoutMs has passed without done holding, PumpUntil returns
    // false.
    QElapsedTimer timer;
    timer.start();
    while (!done())
    {
        if (timer.elapsed() > timeoutMs)
            return false;
        // Runs the events posted to this thread, including queued calls from worker threads, for
        // at most 50 ms per round, then checks done again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// What a window saw; lives outside the window so it can be read after the
// window was deleted.
struct Probe
{
    // One handler run: which event it was, whether it ran on the application's thread, and the
    // exact thread id.
    struct Call
    {
        std::string slot;
        bool onGuiThread;
        std::thread::id thread;
    };
    std::vector<Call> calls;
    // -1 means "never received", because the tests raise pages 0 and 1.
    int page = -1;
    chatDataWrapperPtr_t chat;
    UserInfoWrapperPtr_t flowerUser;
    int flowerQuantity = 0;
    std::string systemMessage;
    std::vector<uint32> follow;
    // The starting value differs from the value raised, so a delivery shows as a change.
    NotifyNS::SingerMissionNotifyType mission = NotifyNS::SingerMission_ShowProgress;
    UserInfoWrapperPtrList_t users;
    UserInfoWrapperPtrList_t rank;
    int bannedUser = 0;
    bool banOk = false;
    bool notifyAllowed = false;
    uint32 minutesLeft = 0;
    GiftBannerNotifyReplyWrapperPtr_t banner;
    SendGiftWrapperPtr_t gift;
    userCurrencyWrapperPtr_t currency;
    UserInfoWrapperPtr_t entered;
    UserInfoWrapperPtr_t joined;
    int unbanned = 0;

    void Record(const char* slot)
    {
        // A call counts as on the GUI thread when the running QThread is the one the application
        // object lives in.
        calls.push_back({slot, QThread::currentThread() == App().thread(), std::this_thread::get_id()});
    }
    size_t Count(const std::string& slot) const
    {
        size_t n = 0;
        // Adds the bool result of the comparison, so each matching call adds 1.
        for (const Call& c : calls) n += c.slot == slot;
        return n;
    }
};

class ProbeWindow : public QObject
{
    Q_OBJECT
public:
    // The Probe is held by reference and declared outside the window, so it must outlive the
    // window. The tests read it after the window is gone.
    explicit ProbeWindow(Probe& probe) : m_probe(probe) {}

public slots:
    void ProcessChangeUIPage(int page)
    {
        // As the tests expect, when this runs off the GUI thread it queues the same call, with
        // these arguments, to the GUI thread and returns, so the lines below run only in the
        // queued call. On the GUI thread it falls through and the handler acts at once.
        NOTIFY_REPOST_TO_GUI(ChangeUIPage, page);
        m_probe.page = page;
        m_probe.Record("ChangeUIPage");
    }
    void ProcessPublicChat(chatDataWrapperPtr_t pChat)
    {
        NOTIFY_REPOST_TO_GUI(PublicChat, pChat);
        m_probe.chat = pChat;
        m_probe.Record("PublicChat");
    }
    void ProcessSendFlower(UserInfoWrapperPtr_t user, int quantity)
    {
        NOTIFY_REPOST_TO_GUI(SendFlower, user, quantity);
        m_probe.flowerUser = user;
        m_probe.flowerQuantity = quantity;
        m_probe.Record("SendFlower");
    }
    void ProcessSystemMessage(const string_t& msg)
    {
        NOTIFY_REPOST_TO_GUI(SystemMessage, msg);
        m_probe.systemMessage = msg;
        m_probe.Record("SystemMessage");
    }
    void ProcessUserFollow(uint32 user, uint32 result, uint32 notified)
    {
        NOTIFY_REPOST_TO_GUI(UserFollow, user, result, notified);
        // All three values are kept in raise order, so a swapped argument shows in the comparison.
        m_probe.follow = {user, result, notified};
        m_probe.Record("UserFollow");
    }
    void ProcessSingerMission(NotifyNS::SingerMissionNotifyType msg)
    {
        NOTIFY_REPOST_TO_GUI(SingerMission, msg);
        m_probe.mission = msg;
        m_probe.Record("SingerMission");
    }
    void ProcessUpdateUserList(UserInfoWrapperPtrList_t users)
    {
        NOTIFY_REPOST_TO_GUI(UpdateUserList, users);
        m_probe.users = users;
        m_probe.Record("UpdateUserList");
    }
    void ProcessUserRankList(UserInfoWrapperPtrList_t users)
    {
        NOTIFY_REPOST_TO_GUI(UserRankList, users);
        m_probe.rank = users;
        m_probe.Record("UserRankList");
    }
    void ProcessBanUserResult(int user, bool ok)
    {
        NOTIFY_REPOST_TO_GUI(BanUserResult, user, ok);
        m_probe.bannedUser = user;
        m_probe.banOk = ok;
        m_probe.Record("BanUserResult");
    }
    void ProcessFollowerNotifyTimeout(bool allowed, uint32 minutes)
    {
        NOTIFY_REPOST_TO_GUI(FollowerNotifyTimeout, allowed, minutes);
        m_probe.notifyAllowed = allowed;
        m_probe.minutesLeft = minutes;
        m_probe.Record("FollowerNotifyTimeout");
    }
    void ProcessGiftBanner(GiftBannerNotifyReplyWrapperPtr_t banner)
    {
        NOTIFY_REPOST_TO_GUI(GiftBanner, banner);
        m_probe.banner = banner;
        m_probe.Record("GiftBanner");
    }
    void ProcessSendGift(SendGiftWrapperPtr_t gift)
    {
        NOTIFY_REPOST_TO_GUI(SendGift, gift);
        m_probe.gift = gift;
        m_probe.Record("SendGift");
    }
    void ProcessUpdateUserCurrency(userCurrencyWrapperPtr_t currency)
    {
        NOTIFY_REPOST_TO_GUI(UpdateUserCurrency, currency);
        m_probe.currency = currency;
        m_probe.Record("UpdateUserCurrency");
    }
    void ProcessEnterRoom(UserInfoWrapperPtr_t user)
    {
        NOTIFY_REPOST_TO_GUI(EnterRoom, user);
        m_probe.entered = user;
        m_probe.Record("EnterRoom");
    }
    void ProcessUnBanId(int user)
    {
        NOTIFY_REPOST_TO_GUI(UnBanId, user);
        m_probe.unbanned = user;
        m_probe.Record("UnBanId");
    }
    void ProcessKestovaLogout()
    {
        // A zero-argument event can be moved to the GUI thread too; only the call itself is
        // recorded.
        NOTIFY_REPOST_TO_GUI(KestovaLogout);
        m_probe.Record("KestovaLogout");
    }
    // Raised on the GUI thread only: acts where it is called.
    void ProcessUserJoin(UserInfoWrapperPtr_t user)
    {
        // There is no repost here, so this runs on whichever thread raised UserJoin.
        m_probe.joined = user;
        m_probe.Record("UserJoin");
    }

private:
    Probe& m_probe;
    // Each member subscribes this window to one event when the window is built. They are declared
    // after m_probe, so the reference is bound before any subscription exists.
    NotifyNS::CChangeUIPageNotify<ProbeWindow> m_changeUIPage{this};
    NotifyNS::CPublicChatNotify<ProbeWindow> m_publicChat{this};
    NotifyNS::CSendFlowerNotify<ProbeWindow> m_sendFlower{this};
    NotifyNS::CSystemMessageNotify<ProbeWindow> m_systemMessage{this};
    NotifyNS::CUserFollowNotify<ProbeWindow> m_userFollow{this};
    NotifyNS::CSingerMissionNotify<ProbeWindow> m_singerMission{this};
    NotifyNS::CUpdateUserListNotify<ProbeWindow> m_updateUserList{this};
    NotifyNS::CUserRankListNotify<ProbeWindow> m_userRankList{this};
    NotifyNS::CBanUserResultNotify<ProbeWindow> m_banUserResult{this};
    NotifyNS::CFollowerNotifyTimeoutNotify<ProbeWindow> m_followerNotifyTimeout{this};
    NotifyNS::CGiftBannerNotify<ProbeWindow> m_giftBanner{this};
    NotifyNS::CSendGiftNotify<ProbeWindow> m_sendGift{this};
    NotifyNS::CUpdateUserCurrencyNotify<ProbeWindow> m_updateUserCurrency{this};
    NotifyNS::CEnterRoomNotify<ProbeWindow> m_enterRoom{this};
    NotifyNS::CUnBanIdNotify<ProbeWindow> m_unBanId{this};
    NotifyNS::CKestovaLogoutNotify<ProbeWindow> m_kestovaLogout{this};
    // UserJoin's subscriber, whose handler stays on the raising thread.
    NotifyNS::CUserJoinNotify<ProbeWindow> m_userJoin{this};
};

// Uses the aliasing constructor: the result shares holder's reference count but stores holder's
// address as a wrapper pointer. It is never dereferenced, so only its identity and use_count
// matter.
template <class Ptr>
Ptr Token(const std::shared_ptr<int>& holder)
{
    return Ptr(holder, reinterpret_cast<typename Ptr::element_type*>(holder.get()));
}
// The same for boost::shared_ptr wrapper types.
template <class Ptr>
Ptr BoostToken(const boost::shared_ptr<int>& holder)
{
    return Ptr(holder, reinterpret_cast<typename Ptr::element_type*>(holder.get()));
}

// Raises on a new thread and joins it. By the time this returns, every Notify has returned, so any
// GUI work can only be waiting in the event queue.
void RaiseOnWorker(const std::function<void()>& raise)
{
    std::thread worker(raise);
    worker.join();
}

class EventHubGui : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application must exist on this thread before any window records which thread it runs
        // on.
        App();
        // Nothing left over from an earlier test.
        QCoreApplication::processEvents();
    }
};
}  // namespace

TEST_F(EventHubGui, EveryArgumentTypeCrossesToTheGuiThread)
{
    Probe probe;
    ProbeWindow window(probe);
    // Each token gets its own holder, so every pointer compared below has a distinct identity.
    const auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
    const auto c = boost::make_shared<int>(3), d = boost::make_shared<int>(4), e = boost::make_shared<int>(5),
               f = boost::make_shared<int>(6);
    const UserInfoWrapperPtr_t userA = Token<UserInfoWrapperPtr_t>(a), userB = Token<UserInfoWrapperPtr_t>(b);
    const chatDataWrapperPtr_t chat = BoostToken<chatDataWrapperPtr_t>(c);
    const GiftBannerNotifyReplyWrapperPtr_t banner = BoostToken<GiftBannerNotifyReplyWrapperPtr_t>(d);
    const SendGiftWrapperPtr_t gift = BoostToken<SendGiftWrapperPtr_t>(e);
    const userCurrencyWrapperPtr_t currency = BoostToken<userCurrencyWrapperPtr_t>(f);

    RaiseOnWorker(
        [&]
        {
            N::ChangeUIPageNotifyManager().Notify(1);
            N::PublicChatNotifyManager().Notify(chat);
            N::SendFlowerNotifyManager().Notify(userA, 12);
            N::SystemMessageNotifyManager().Notify("Channel server is disconnected");
            // 4000000000 is above the signed 32-bit range, so a narrowing to int on the way would
            // show.
            N::UserFollowNotifyManager().Notify(7, 0, 4000000000u);
            N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_Completed);
            N::UpdateUserListNotifyManager().Notify(UserInfoWrapperPtrList_t{userA, userB});
            N::UserRankListNotifyManager().Notify(UserInfoWrapperPtrList_t{userB});
            N::BanUserResultNotifyManager().Notify(31, true);
            N::FollowerNotifyTimeoutNotifyManager().Notify(false, 59);
            N::GiftBannerNotifyManager().Notify(banner);
            N::SendGiftNotifyManager().Notify(gift);
            N::UpdateUserCurrencyNotifyManager().Notify(currency);
            N::EnterRoomNotifyManager().Notify(userB);
            N::UnBanIdNotifyManager().Notify(808);
            N::KestovaLogoutNotifyManager().Notify();
        });
    // Off the GUI thread the raise returns before any window work is done.
    EXPECT_TRUE(probe.calls.empty());
    // The worker has finished, yet nothing has run, which shows every handler was queued.
    EXPECT_EQ(probe.page, -1);

    // One call is expected for each of the 16 events raised on the worker.
    ASSERT_TRUE(PumpUntil([&] { return probe.calls.size() >= 16; }));
    // One more round after the count is reached, so a duplicate queued delivery would push the
    // count past 16 and fail the next check.
    QCoreApplication::processEvents();
    ASSERT_EQ(probe.calls.size(), 16u);
    for (const Probe::Call& call : probe.calls) EXPECT_TRUE(call.onGuiThread) << call.slot;
    EXPECT_EQ(probe.page, 1);
    EXPECT_EQ(probe.chat, chat);
    EXPECT_EQ(probe.flowerUser, userA);
    EXPECT_EQ(probe.flowerQuantity, 12);
    EXPECT_EQ(probe.systemMessage, "Channel server is disconnected");
    EXPECT_EQ(probe.follow, (std::vector<uint32>{7, 0, 4000000000u}));
    EXPECT_EQ(probe.mission, NotifyNS::SingerMission_Completed);
    EXPECT_EQ(probe.users, (UserInfoWrapperPtrList_t{userA, userB}));
    EXPECT_EQ(probe.rank, (UserInfoWrapperPtrList_t{userB}));
    EXPECT_EQ(probe.bannedUser, 31);
    EXPECT_TRUE(probe.banOk);
    EXPECT_FALSE(probe.notifyAllowed);
    EXPECT_EQ(probe.minutesLeft, 59u);
    EXPECT_EQ(probe.banner, banner);
    EXPECT_EQ(probe.gift, gift);
    EXPECT_EQ(probe.currency, currency);
    EXPECT_EQ(probe.entered, userB);
    EXPECT_EQ(probe.unbanned, 808);
    // Logout sets no field, so its single delivery is checked by counting records.
    EXPECT_EQ(probe.Count("KestovaLogout"), 1u);
}

TEST_F(EventHubGui, OnTheGuiThreadHandlersActBeforeTheRaiseReturns)
{
    Probe probe;
    ProbeWindow window(probe);
    // Raised on the GUI thread itself, the handler runs inside Notify, so no pumping is needed
    // before the checks.
    N::ChangeUIPageNotifyManager().Notify(0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.page, 0);
    EXPECT_TRUE(probe.calls[0].onGuiThread);
}

TEST_F(EventHubGui, DirectHandlerRunsOnTheRaisingThread)
{
    Probe probe;
    ProbeWindow window(probe);
    const auto a = std::make_shared<int>(1);
    const UserInfoWrapperPtr_t user = Token<UserInfoWrapperPtr_t>(a);
    std::thread::id raiser;
    RaiseOnWorker(
        [&]
        {
            raiser = std::this_thread::get_id();
            N::UserJoinNotifyManager().Notify(user);
        });
    // No pumping either: a direct handler has finished by the time the worker is joined.
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_FALSE(probe.calls[0].onGuiThread);
    // The handler ran on the worker, not on some other thread.
    EXPECT_EQ(probe.calls[0].thread, raiser);
    EXPECT_EQ(probe.joined, user);
}

TEST_F(EventHubGui, QueuedCallToADeletedWindowIsDropped)
{
    Probe probe;
    auto window = std::make_unique<ProbeWindow>(probe);
    const auto c = boost::make_shared<int>(3);
    chatDataWrapperPtr_t chat = BoostToken<chatDataWrapperPtr_t>(c);
    // The reference count before the raise, to compare against while the call is queued and after
    // it is dropped.
    const long owners = chat.use_count();
    RaiseOnWorker(
        [&]
        {
            N::PublicChatNotifyManager().Notify(chat);
            N::ChangeUIPageNotifyManager().Notify(1);
        });
    // The queued copy keeps the wrapper alive until the call runs or is dropped.
    EXPECT_GT(chat.use_count(), owners);
    // Deleting the window while its calls are still queued, then pumping: the queued calls must be
    // discarded, not run on the freed window.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe.calls.empty());
    // The count returns to its earlier value, so the dropped call released its copy of the
    // argument.
    EXPECT_EQ(chat.use_count(), owners);

    // And a raise after the window is gone reaches nothing.
    RaiseOnWorker([] { N::ChangeUIPageNotifyManager().Notify(1); });
    // On the GUI thread as well, once the window is gone there is no subscriber left to call.
    N::ChangeUIPageNotifyManager().Notify(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(probe.calls.empty());
}

TEST_F(EventHubGui, TwoWindowsBothReceive)
{
    Probe first, second;
    ProbeWindow one(first);
    ProbeWindow two(second);
    // Each window has its own subscription, so one raise queues one call for each.
    RaiseOnWorker([] { N::ChangeUIPageNotifyManager().Notify(1); });
    ASSERT_TRUE(PumpUntil([&] { return first.calls.size() == 1 && second.calls.size() == 1; }));
    EXPECT_EQ(first.page, 1);
    EXPECT_EQ(second.page, 1);
    EXPECT_TRUE(first.calls[0].onGuiThread);
    EXPECT_TRUE(second.calls[0].onGuiThread);
}

#include "hub_gui_test.moc"
