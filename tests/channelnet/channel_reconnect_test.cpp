// The channel connection's reconnect scheduling, under a clock of the test:
// nothing before the first connection, one attempt at a time, 15 s doubling
// up to 60 s with the random part on top, at most 11 attempts after one loss, a
// new connection starting afresh, Stop forbidding it, and a "connected" that
// comes after the session ended reviving nothing.
#include <gtest/gtest.h>

#include <boost/function.hpp>
#include <functional>
#include <set>
#include <vector>

#include "RecordingTargets.h"
#include "src/logic/network/AppTaskManager.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "src/logic/processor/RegisterProcessors.h"
#include "support/QtWait.h"
#include "tcpclient/LoopbackPeer.h"

namespace
{
class ChannelReconnectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ProcessorNS::RegisterProcessors();
        ProcessorNS::SetTargets(&m_targets);
        m_action->SetScheduler(
            [this](const boost::function<void()>& task, int delay)
            {
                m_delays.push_back(delay);
                m_tasks.push_back(task);
                return reinterpret_cast<void*>(static_cast<intptr_t>(m_tasks.size()));
            },
            [this](void* handle) { m_cancelled.push_back(handle); });
        m_action->Schedule().Seed(20);
    }
    // A session of the action as the channel manager starts one (the dial is
    // refused; its failure only reaches the recorder), then its "connected".
    void Connected()
    {
        ASSERT_TRUE(m_action->ConnectToHost("127.0.0.1", m_refusing.Port()));
        m_action->OnConnected();
    }
    void TearDown() override
    {
        m_action->Stop(true);
        // Failures of the attempts' connects (nothing to dial) reach the recorder.
        testsupport::PumpFor(std::chrono::milliseconds(20));
        m_action->SetScheduler(&UiDelayedCall, &UiCancelDelayedCall);
        ProcessorNS::SetTargets(nullptr);
    }

    NetNS::CZVChannelTcpAction* m_action = NetNS::CZVChannelTcpAction::Instance();
    corvane::test::RefusingPort m_refusing;
    channeltest::RecordingTargets m_targets;
    std::vector<int> m_delays;
    std::vector<boost::function<void()>> m_tasks;
    std::vector<void*> m_cancelled;
};

TEST_F(ChannelReconnectTest, NotBeforeTheFirstConnection)
{
    EXPECT_TRUE(m_action->IsStoppedByUser());
    EXPECT_FALSE(m_action->ReconnectToHost());
    EXPECT_TRUE(m_delays.empty());
}

TEST_F(ChannelReconnectTest, WaitsDoubleFrom15sToTheCapPlusJitterElevenAttempts)
{
    Connected();
    ASSERT_TRUE(m_action->ReconnectToHost());
    // A second loss report while one attempt waits: still one attempt.
    ASSERT_TRUE(m_action->ReconnectToHost());
    ASSERT_EQ(1u, m_delays.size());
    for (int attempt = 1; attempt < 11; ++attempt)
    {
        m_tasks.back()();  // the wait is over; the attempt fails again
        ASSERT_TRUE(m_action->ReconnectToHost()) << attempt;
    }
    m_tasks.back()();
    EXPECT_FALSE(m_action->ReconnectToHost());
    ASSERT_EQ(11u, m_delays.size());
    const int bases[] = {15000, 30000, 60000};
    std::set<int> atCap;
    for (size_t i = 0; i < m_delays.size(); ++i)
    {
        const int base = bases[std::min<size_t>(i, 2)];
        EXPECT_GE(m_delays[i], base) << i;
        EXPECT_LE(m_delays[i], base + 4995) << i;
        if (base == 60000)
            atCap.insert(m_delays[i]);
    }
    // The cap bounds the base only: clients that lost one server keep their
    // spread there instead of all waiting exactly 60 s.
    EXPECT_GT(atCap.size(), 1u);

    // A connection made starts afresh.
    m_action->OnConnected();
    ASSERT_TRUE(m_action->ReconnectToHost());
    EXPECT_LE(m_delays.back(), 19995);
    EXPECT_GE(m_delays.back(), 15000);
}

TEST_F(ChannelReconnectTest, StopCancelsTheAttemptAndForbidsAnother)
{
    Connected();
    ASSERT_TRUE(m_action->ReconnectToHost());
    EXPECT_TRUE(m_action->IsReconnectPending());
    EXPECT_TRUE(m_action->IsKeepAliveRunning());
    const bool stoppedBefore = m_action->IsStoppedByUser();
    m_action->Stop(false);
    EXPECT_EQ(stoppedBefore, m_action->IsStoppedByUser());
    EXPECT_FALSE(m_action->IsReconnectPending());
    EXPECT_FALSE(m_action->IsKeepAliveRunning());
    ASSERT_EQ(1u, m_cancelled.size());
    EXPECT_EQ(reinterpret_cast<void*>(1), m_cancelled[0]);
    EXPECT_FALSE(m_action->ReconnectToHost());
    m_action->Stop(true);
    EXPECT_TRUE(m_action->IsStoppedByUser());
}

TEST_F(ChannelReconnectTest, AddressThatCannotBeDialledIsRefused)
{
    for (const char* address : {"", "not-an-address", "0.0.0.0", "224.0.0.1", "255.255.255.255", "10.0.0"})
    {
        EXPECT_FALSE(m_action->ConnectToHost(address, 19300)) << address;
        EXPECT_FALSE(m_action->IsStoppedByUser()) << address;
    }
    EXPECT_FALSE(m_action->ConnectToHost("127.0.0.1", 0));
}

// The session ends (the own channel's leave, or Stop(true)) while a connect is
// under way or its "connected" is already queued: when it arrives nothing may
// keep the connection alive or bring it back.
TEST_F(ChannelReconnectTest, ConnectedAfterTheSessionEndedRevivesNothing)
{
    const std::function<void()> ends[] = {
        [this] { m_action->LeaveChannel(NetNS::CZVChannelTcpAction::kLeaveCodeShutdown); },
        [this] { m_action->Stop(true); },
    };
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        Connected();
        ASSERT_TRUE(m_action->ReconnectToHost());
        m_tasks.back()();  // the reconnect is dialling
        ends[i]();
        m_action->OnConnected();  // its "connected"
        EXPECT_TRUE(m_action->IsStoppedByUser());
        EXPECT_FALSE(m_action->IsKeepAliveRunning());
        EXPECT_FALSE(m_action->IsReconnectAllowed());
        EXPECT_FALSE(m_action->ReconnectToHost());
    }
}
}  // namespace
