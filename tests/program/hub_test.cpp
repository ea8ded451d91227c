/*
 * Tests the event hub without an event loop. Each event has a manager, reached through
 * N::<Event>NotifyManager(), whose Notify calls every current subscriber. A subscriber is a
 * NotifyNS::C<Event>Notify<Owner> member: it registers on construction and calls the owner's
 * Process<Event> method. The event list macro expands once per event with its name, handler kind
 * and argument types, so the handlers, subscribers and raises here are all generated from it. The
 * tests cover matching and ordering of deliveries, unchanged arguments, removal on destruction
 * (even during the subscriber's own delivery or one running on another thread), and an event table
 * that must equal a written-out design.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/make_shared.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <tuple>
#include <string>
#include <thread>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"

namespace
{
// Stand-ins for wrapper pointers: the wrapper classes are only named here, so
// a pointer's identity is what travels.
template <class Ptr>
Ptr Token(const std::shared_ptr<int>& holder)
{
    // Element is the wrapper class; the cast only gives a pointer of that type to the aliasing
    // constructor and is never dereferenced.
    typedef typename Ptr::element_type Element;
    return Ptr(holder, reinterpret_cast<Element*>(holder.get()));
}
template <class Ptr>
Ptr BoostToken(const boost::shared_ptr<int>& holder)
{
    typedef typename Ptr::element_type Element;
    return Ptr(holder, reinterpret_cast<Element*>(holder.get()));
}

// Subscribes to every event at once; each handler records its event's name.
struct AllEventsOwner
{
// One handler shape per argument count. The list macro picks the shape matching each event's
// arity; the kind is ignored, and const-reference parameters accept any argument type.
#define OWNER_HANDLER0(Event, Kind) \
    void Process##Event()           \
    {                               \
        received.push_back(#Event); \
    }
#define OWNER_HANDLER1(Event, Kind, T1) \
    void Process##Event(const T1&)      \
    {                                   \
        received.push_back(#Event);     \
    }
#define OWNER_HANDLER2(Event, Kind, T1, T2)   \
    void Process##Event(const T1&, const T2&) \
    {                                         \
        received.push_back(#Event);           \
    }
#define OWNER_HANDLER3(Event, Kind, T1, T2, T3)          \
    void Process##Event(const T1&, const T2&, const T3&) \
    {                                                    \
        received.push_back(#Event);                      \
    }
    // Expands to one Process<Event> per event, and after it one subscriber member per event, so
    // this owner hears all of them.
    CORVANE_NOTIFY_EVENTS(OWNER_HANDLER0, OWNER_HANDLER1, OWNER_HANDLER2, OWNER_HANDLER3)

#define OWNER_MEMBER(Event, Kind, ...) NotifyNS::C##Event##Notify<AllEventsOwner> m_##Event{this};
    CORVANE_NOTIFY_EVENTS(OWNER_MEMBER, OWNER_MEMBER, OWNER_MEMBER, OWNER_MEMBER)

    std::vector<std::string> received;
};
}  // namespace

TEST(EventHub, EachEventReachesOnlyItsOwnHandler)
{
    AllEventsOwner owner;
    std::vector<std::string> raised;
// Each RAISEn records the event name, then raises it with value-initialized arguments, in the
// order of the event list.
#define RAISE0(Event, Kind)   \
    raised.push_back(#Event); \
    N::Event##NotifyManager().Notify();
#define RAISE1(Event, Kind, T1) \
    raised.push_back(#Event);   \
    N::Event##NotifyManager().Notify(T1());
#define RAISE2(Event, Kind, T1, T2) \
    raised.push_back(#Event);       \
    N::Event##NotifyManager().Notify(T1(), T2());
#define RAISE3(Event, Kind, T1, T2, T3) \
    raised.push_back(#Event);           \
    N::Event##NotifyManager().Notify(T1(), T2(), T3());
    CORVANE_NOTIFY_EVENTS(RAISE0, RAISE1, RAISE2, RAISE3)

    EXPECT_EQ(raised.size(), 41u);
    // Equal sequences show that each raise reached exactly one handler, its own, once and in the
    // same order.
    EXPECT_EQ(owner.received, raised);
}

TEST(EventHub, ArgumentsArriveUnchanged)
{
    // Handlers here take some arguments by value and others by const reference; both forms must
    // bind to the subscribers.
    struct Owner
    {
        void ProcessSendFlower(const UserInfoWrapperPtr_t& user, int quantity)
        {
            flowerUser = user;
            flowerQuantity = quantity;
        }
        void ProcessPublicChat(chatDataWrapperPtr_t chat) { this->chat = chat; }
        void ProcessUserKicked(int user, string_t reason)
        {
            kickedUser = user;
            kickReason = reason;
        }
        void ProcessUserFollow(uint32 user, uint32 result, uint32 notified)
        {
            follow = {user, result, notified};
        }
        void ProcessUpdateUserList(const UserInfoWrapperPtrList_t& users) { this->users = users; }
        void ProcessSingerMission(NotifyNS::SingerMissionNotifyType type) { mission = type; }
        void ProcessFollowerNotifyTimeout(bool allowed, uint32 minutes)
        {
            notifyAllowed = allowed;
            minutesLeft = minutes;
        }

        UserInfoWrapperPtr_t flowerUser;
        int flowerQuantity = 0;
        chatDataWrapperPtr_t chat;
        int kickedUser = 0;
        std::string kickReason;
        std::vector<uint32> follow;
        UserInfoWrapperPtrList_t users;
        NotifyNS::SingerMissionNotifyType mission = NotifyNS::SingerMission_ShowProgress;
        bool notifyAllowed = false;
        uint32 minutesLeft = 0;

        NotifyNS::CSendFlowerNotify<Owner> m_flower{this};
        NotifyNS::CPublicChatNotify<Owner> m_chat{this};
        NotifyNS::CUserKickedNotify<Owner> m_kicked{this};
        NotifyNS::CUserFollowNotify<Owner> m_follow{this};
        NotifyNS::CUpdateUserListNotify<Owner> m_users{this};
        NotifyNS::CSingerMissionNotify<Owner> m_mission{this};
        NotifyNS::CFollowerNotifyTimeoutNotify<Owner> m_timeout{this};
    } owner;

    const auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
    const auto c = boost::make_shared<int>(3);
    const UserInfoWrapperPtr_t userA = Token<UserInfoWrapperPtr_t>(a), userB = Token<UserInfoWrapperPtr_t>(b);
    const chatDataWrapperPtr_t chat = BoostToken<chatDataWrapperPtr_t>(c);

    N::SendFlowerNotifyManager().Notify(userA, 99);
    N::PublicChatNotifyManager().Notify(chat);
    // A negative id, and text with bytes above 0x7F that must pass through byte for byte.
    N::UserKickedNotifyManager().Notify(-5, "spam \xe0\xb8\x81");
    // The first value is above the signed 32-bit range and must arrive unchanged as uint32.
    N::UserFollowNotifyManager().Notify(4000000000u, 0, 17);
    N::UpdateUserListNotifyManager().Notify(UserInfoWrapperPtrList_t{userB, userA});
    N::SingerMissionNotifyManager().Notify(NotifyNS::SingerMission_Hide);
    N::FollowerNotifyTimeoutNotifyManager().Notify(true, 42);

    EXPECT_EQ(owner.flowerUser, userA);
    EXPECT_EQ(owner.flowerQuantity, 99);
    EXPECT_EQ(owner.chat, chat);
    EXPECT_EQ(owner.kickedUser, -5);
    EXPECT_EQ(owner.kickReason, "spam \xe0\xb8\x81");
    EXPECT_EQ(owner.follow, (std::vector<uint32>{4000000000u, 0, 17}));
    EXPECT_EQ(owner.users, (UserInfoWrapperPtrList_t{userB, userA}));
    EXPECT_EQ(owner.mission, NotifyNS::SingerMission_Hide);
    EXPECT_TRUE(owner.notifyAllowed);
    EXPECT_EQ(owner.minutesLeft, 42u);
}

namespace
{
struct LogoutOwner
{
    LogoutOwner(std::vector<int>& order, int id) : order(order), id(id) {}
    void ProcessKestovaLogout() { order.push_back(id); }
    std::vector<int>& order;
    int id;
    // The subscriber is the last member, so order and id are set before it registers.
    NotifyNS::CKestovaLogoutNotify<LogoutOwner> m_logout{this};
};
}  // namespace

TEST(EventHub, SubscribersRunInConstructionOrderAndStopWhenDestroyed)
{
    std::vector<int> order;
    // The first subscriber is on the heap so it can be destroyed while the later two remain.
    auto first = std::make_unique<LogoutOwner>(order, 1);
    LogoutOwner second(order, 2);
    LogoutOwner third(order, 3);
    N::KestovaLogoutNotifyManager().Notify();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

    // Destroying one owner removes only its own subscription, and the others keep their order.
    first.reset();
    order.clear();
    N::KestovaLogoutNotifyManager().Notify();
    EXPECT_EQ(order, (std::vector<int>{2, 3}));

    // A subscriber built later goes to the back.
    LogoutOwner fourth(order, 4);
    // The fourth subscriber was built after the reset, so it joins behind 2 and 3.
    order.clear();
    N::KestovaLogoutNotifyManager().Notify();
    EXPECT_EQ(order, (std::vector<int>{2, 3, 4}));
}

TEST(EventHub, RaiseWithoutSubscribersReachesNoOtherSubscriber)
{
    // Nothing subscribes to StreamingStart; a subscriber of another event that
    // has no handler arguments either must not be called by it.
    std::vector<int> order;
    LogoutOwner other(order, 1);
    // StreamingStart has no connected slots: its design row has handler kind None.
    EXPECT_TRUE(N::StreamingStartNotifyManager().GetSignal().empty());
    // Raising an event with no subscribers must not fall through to LogoutOwner, whose handler has
    // the same empty argument list.
    N::StreamingStartNotifyManager().Notify();
    EXPECT_TRUE(order.empty());
    N::KestovaLogoutNotifyManager().Notify();
    EXPECT_EQ(order, std::vector<int>{1});
}

namespace
{
// One event's name, argument count and handler kind. operator== compares all three, and operator<<
// prints "name/arity/kind", so a failing vector comparison shows the differing rows.
struct EventRow
{
    std::string name;
    size_t arity;
    NotifyNS::HandlerKind kind;
    bool operator==(const EventRow& o) const { return name == o.name && arity == o.arity && kind == o.kind; }
};

std::ostream& operator<<(std::ostream& out, const EventRow& r)
{
    return out << r.name << "/" << r.arity << "/" << static_cast<int>(r.kind);
}
}  // namespace

// The events as the program's design lists them: name, number of arguments and
// whether the handler moves itself to the GUI thread. Written out here, not
// taken from the code's own table, so a renamed, dropped or re-typed event shows.
TEST(EventHub, EventTableMatchesTheDesign)
{
    using K = NotifyNS::HandlerKind;
    // Short names keep the table one row per event: R reposts to the GUI thread, D runs directly
    // on the raising thread.
    const K R = K::Repost, D = K::Direct;
    const std::vector<EventRow> design = {
        {"UpdateAdvBanner", 0, R},      {"UpdateChannelList", 0, R},   {"JoinChannel", 0, R},
        {"PublicChat", 1, R},           {"SendFlower", 2, R},          {"SystemMessage", 1, R},
        {"UpdateGiftList", 0, R},       {"ChannelConnecting", 0, R},   {"ChangeUIPage", 1, R},
        {"ChannelConnected", 0, R},     {"ChannelLeave", 0, R},        {"NewUpdateAvailable", 1, D},
        {"ZVStreamConnected", 0, R},    {"ZVStreamConnecting", 0, R},  {"ZVStreamError", 0, R},
        {"UserAlreadyInChannel", 0, R}, {"EnterRoom", 1, R},           {"GiftBanner", 1, R},
        {"SendGift", 1, R},             {"BannedUserList", 0, R},      {"UnBanId", 1, R},
        {"KestovaLoginError", 0, D},    {"KestovaLogin", 0, R},        {"KestovaLogout", 0, R},
        {"UpdateFollowerCount", 1, R},  {"UpdateFollowingNum", 1, R},  {"UpdateUserCurrency", 1, R},
        {"SingerMission", 1, R},        {"MessageBoxClose", 0, D},     {"MessageBoxTimeout", 0, D},
        {"UpdateUserList", 1, R},       {"UserJoin", 1, D},            {"UserLeave", 1, D},
        {"UserRankList", 1, R},         {"BanUserResult", 2, R},       {"FollowerNotifyTimeout", 2, R},
        {"PlayerStart", 1, D},          {"UserDuplicateLogin", 0, R},  {"UserFollow", 3, R},
        {"UserKicked", 2, D},           {"StreamingStart", 0, K::None},
    };
    std::vector<EventRow> code;
// For each event, reads its kName, its argument count from the size of the Args tuple, and its
// kHandler, and checks that its slot name is "Process" followed by the event name.
#define EVENT_ROW(Event, Kind, ...)                                                                 \
    code.push_back({NotifyNS::Events::Event::kName, std::tuple_size<NotifyNS::Events::Event::Args>::value, \
                    NotifyNS::Events::Event::kHandler});                                           \
    EXPECT_EQ(std::string(NotifyNS::Events::Event::kSlot), "Process" + std::string(#Event));
    // Builds the rows in list order, so the comparison with design checks order too.
    CORVANE_NOTIFY_EVENTS(EVENT_ROW, EVENT_ROW, EVENT_ROW, EVENT_ROW)
#undef EVENT_ROW
    EXPECT_EQ(code, design);
}

namespace
{
struct SelfDestroyingOwner
{
    explicit SelfDestroyingOwner(std::unique_ptr<SelfDestroyingOwner>& slot, int& calls)
        : slot(slot), calls(calls)
    {
    }
    void ProcessChannelLeave()
    {
        ++calls;
        slot.reset();  // the owner (and its subscriber) goes away inside its own delivery
    }
    std::unique_ptr<SelfDestroyingOwner>& slot;
    int& calls;
    NotifyNS::CChannelLeaveNotify<SelfDestroyingOwner> m_leave{this};
};
}  // namespace

TEST(EventHub, HandlerMayDestroyItsOwnSubscriber)
{
    std::unique_ptr<SelfDestroyingOwner> owner;
    int calls = 0;
    // The owner keeps a reference to the very unique_ptr that owns it, so its handler can destroy
    // it.
    owner = std::make_unique<SelfDestroyingOwner>(owner, calls);
    N::ChannelLeaveNotifyManager().Notify();
    // Notify returned normally even though the subscriber it was calling was destroyed inside the
    // call.
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(calls, 1);
    // The destroyed subscriber is no longer reached, so the count stays at 1.
    N::ChannelLeaveNotifyManager().Notify();
    EXPECT_EQ(calls, 1);
}

namespace
{
// Blocks inside its handler until released, to hold a delivery open.
struct BlockingOwner
{
    // Reports entry under the mutex, then waits up to 30 s for the test to set released; the wait
    // gives up the lock, so the test can take it.
    void ProcessUserAlreadyInChannel()
    {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return released; });
        ++deliveries;
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    int deliveries = 0;
    // The subscriber alone is held through a pointer, so the test can destroy it while the mutex
    // and flags it waits on stay alive.
    std::unique_ptr<NotifyNS::CUserAlreadyInChannelNotify<BlockingOwner>> m_notify =
        std::make_unique<NotifyNS::CUserAlreadyInChannelNotify<BlockingOwner>>(this);
};
}  // namespace

TEST(EventHub, DestructionWaitsForADeliveryOnAnotherThread)
{
    auto owner = std::make_unique<BlockingOwner>();
    BlockingOwner* raw = owner.get();
    // The raiser enters the handler and blocks there, which keeps this delivery open.
    std::thread raiser([] { N::UserAlreadyInChannelNotifyManager().Notify(); });
    {
        std::unique_lock<std::mutex> lock(raw->mutex);
        // Waits until the handler is running before starting the destruction, so the destruction
        // really overlaps the delivery.
        ASSERT_TRUE(raw->changed.wait_for(lock, std::chrono::seconds(30), [raw] { return raw->entered; }));
    }

    // Destroying the subscriber must not finish while its handler still runs.
    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            // Destroys only the subscriber, on a third thread, so the test thread stays free to
            // release the handler.
            raw->m_notify.reset();
            destroyed = true;
        });
    // A negative check: the destruction must still be waiting; only a fixed wait
    // gives a destruction that does not wait the chance to finish and show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(destroyed.load());
    {
        std::lock_guard<std::mutex> lock(raw->mutex);
        // Set under the mutex, so the handler's wait predicate cannot miss it.
        raw->released = true;
    }
    raw->changed.notify_all();
    // The destroyer can finish only after the handler returns, so joining it proves the wait
    // ended.
    destroyer.join();
    raiser.join();
    EXPECT_TRUE(destroyed.load());
    // The delivery that was held open finished exactly once.
    EXPECT_EQ(raw->deliveries, 1);
}

namespace
{
struct CountingOwner
{
    void ProcessUpdateFollowerCount(int value)
    {
        // The raiser thread calls this while the test thread builds and destroys owners, so the
        // sum is atomic.
        sum.fetch_add(value, std::memory_order_relaxed);
        payload.assign(64, 'p');  // touches the owner's heap state
    }
    std::atomic<long> sum{0};
    std::string payload;
    NotifyNS::CUpdateFollowerCountNotify<CountingOwner> m_count{this};
};
}  // namespace

TEST(EventHub, SubscribersComeAndGoWhileAnotherThreadRaises)
{
    std::atomic<bool> stop{false};
    std::atomic<long> raises{0};
    std::thread raiser(
        [&]
        {
            while (!stop.load())
            {
                N::UpdateFollowerCountNotifyManager().Notify(1);
                raises.fetch_add(1);
            }
        });
    // Keep building and destroying subscribers until both sides have run a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs at least 300 owner lifetimes and at least 200 raises, but stops at the 30 s deadline on
    // a slow machine.
    for (int i = 0; (i < 300 || raises.load() < 200) && std::chrono::steady_clock::now() < deadline; ++i)
    {
        // Each owner subscribes when built and unsubscribes at the end of its iteration, while the
        // raiser keeps calling Notify.
        auto owner = std::make_unique<CountingOwner>();
        std::this_thread::yield();
    }
    stop = true;
    raiser.join();
    EXPECT_GE(raises.load(), 200);
    // Once every owner is gone, no subscription may remain on the event.
    EXPECT_TRUE(N::UpdateFollowerCountNotifyManager().GetSignal().empty());
}
