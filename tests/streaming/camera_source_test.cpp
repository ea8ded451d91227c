// The engine's camera source on a scripted device: the device opens on a
// thread of its own, and a device that failed or stopped delivering is logged
// and opened again after a pause that doubles, starting over once pictures
// arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/merrow/engine/CameraSource.h"
#include "support/WaitUntil.h"

using namespace std::chrono_literals;
using merrow::CameraSource;
using Clock = std::chrono::steady_clock;

namespace
{
// What the devices made for one source do, and what was done to them.
struct Script
{
    std::mutex mutex;
    std::condition_variable changed;
    bool gateOpen = true;   // Open waits while this is false
    int failOpens = 0;      // so many next opens fail
    bool alive = true;
    int entered = 0;        // Open calls begun
    int left = 0;           // Open calls ended
    int closes = 0;
    int made = 0;           // devices built
    int destroyed = 0;      // devices gone
    std::vector<Clock::time_point> openedAt;

    void SetGate(bool open)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gateOpen = open;
        }
        changed.notify_all();
    }
    template <class T>
    T Get(T Script::*field)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*field;
    }
};

class ScriptedDevice : public merrow::ICameraDevice
{
public:
    explicit ScriptedDevice(Script& script) : m_script(script)
    {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        ++m_script.made;
    }
    // The last touch of the script: a test that saw the count may end it.
    ~ScriptedDevice() override
    {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        ++m_script.destroyed;
    }
    bool Open() override
    {
        std::unique_lock<std::mutex> lock(m_script.mutex);
        ++m_script.entered;
        m_script.openedAt.push_back(Clock::now());
        m_script.changed.notify_all();
        m_script.changed.wait_for(lock, 10s, [&] { return m_script.gateOpen; });
        ++m_script.left;
        if (m_script.failOpens > 0)
        {
            --m_script.failOpens;
            return false;
        }
        return true;
    }
    void Close() override
    {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        ++m_script.closes;
    }
    merrow::FramePtr Frame() override
    {
        auto frame = std::make_shared<merrow::VideoFrame>();
        frame->Resize(2, 2);
        return frame;
    }
    bool Alive() override
    {
        std::lock_guard<std::mutex> lock(m_script.mutex);
        return m_script.alive;
    }

private:
    Script& m_script;
};

class CameraSourceTest : public ::testing::Test
{
protected:
    // A device still opening when a test ends (a failed one among them) uses
    // the script: it may not outlive it.
    void TearDown() override
    {
        script.SetGate(true);
        EXPECT_TRUE(testsupport::WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> lock(script.mutex);
                return script.made == script.destroyed;
            },
            20s));
    }
    std::unique_ptr<CameraSource> Make(CameraSource::Reopen reopen = {})
    {
        auto source = std::make_unique<CameraSource>(
            [this](const std::string&, int, int) { return std::make_unique<ScriptedDevice>(script); }, reopen);
        source->Configure("scripted", 0, 0);
        return source;
    }
    // Asks for pictures as the compositor does, until one comes.
    static bool WaitPicture(CameraSource& source)
    {
        return testsupport::WaitUntil([&] { return source.Frame() != nullptr; }, 10s);
    }
    Script script;
};

TEST_F(CameraSourceTest, TheDeviceOpensWhileTheCompositorGoesOn)
{
    auto source = Make();
    script.SetGate(false);
    EXPECT_EQ(source->Frame(), nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Get(&Script::entered) == 1; }, 10s));
    // The device is still opening: asking again answers at once, no picture.
    EXPECT_EQ(source->Frame(), nullptr);
    EXPECT_EQ(script.Get(&Script::entered), 1);
    script.SetGate(true);
    EXPECT_TRUE(WaitPicture(*source));
}

TEST_F(CameraSourceTest, ALostOrFailingDeviceIsLoggedAndReopenedAfterADoublingPause)
{
    const CameraSource::Reopen reopen{40ms, 160ms};
    auto source = Make(reopen);
    testing::internal::CaptureStderr();
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        script.failOpens = 4;
    }
    ASSERT_TRUE(WaitPicture(*source));
    // Lost while in use: no stale picture, a log line, and a new open one
    // first pause later (pictures had come, so the pause starts over).
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        script.alive = false;
    }
    const auto lostAt = Clock::now();
    EXPECT_EQ(source->Frame(), nullptr);
    EXPECT_EQ(script.Get(&Script::closes), 1);
    {
        std::lock_guard<std::mutex> lock(script.mutex);
        script.alive = true;
    }
    ASSERT_TRUE(WaitPicture(*source));
    const std::string log = testing::internal::GetCapturedStderr();

    const auto opens = script.Get(&Script::openedAt);
    ASSERT_EQ(opens.size(), 6u);  // four failures, the good one, the reopen
    const std::chrono::milliseconds least[] = {40ms, 80ms, 160ms, 160ms};
    for (size_t n = 0; n < 4; ++n)
        EXPECT_GE(opens[n + 1] - opens[n], least[n]) << "pause " << n;
    EXPECT_GE(opens[5] - lostAt, 40ms);
    EXPECT_NE(log.find("camera scripted could not be opened; opening it again in 160 ms"), std::string::npos) << log;
    EXPECT_NE(log.find("camera scripted stopped delivering pictures; opening it again in 40 ms"), std::string::npos)
        << log;
}

TEST_F(CameraSourceTest, ADeviceOpenedAfterItsSourceLetGoIsClosedAndTheNextAskOpensAnew)
{
    auto source = Make();
    script.SetGate(false);
    EXPECT_EQ(source->Frame(), nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Get(&Script::entered) == 1; }, 10s));
    source->Release();  // nobody needs the camera any more
    script.SetGate(true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Get(&Script::closes) == 1; }, 10s));
    ASSERT_TRUE(WaitPicture(*source));
    EXPECT_EQ(script.Get(&Script::entered), 2);
    source.reset();
    EXPECT_EQ(script.Get(&Script::closes), 2);
}
// The GUI thread drops the camera (stop, settings closed, another camera);
// a device that takes long to open, or never ends its open, must not hold it.
TEST_F(CameraSourceTest, DroppingTheSourceWhileItsDeviceOpensReturnsAndTheOpenIsClosedWhenItEnds)
{
    auto source = Make();
    script.SetGate(false);
    EXPECT_EQ(source->Frame(), nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Get(&Script::entered) == 1; }, 10s));
    source.reset();
    // Back while the open is still held at the gate: the drop waited for none
    // of it (the scripted open gives up by itself only after ten seconds).
    EXPECT_EQ(script.Get(&Script::left), 0) << "the drop waited for the device's open to end";
    EXPECT_EQ(script.Get(&Script::closes), 0);
    script.SetGate(true);
    // The open ends with nobody to take the device: it is closed and freed.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> lock(script.mutex);
            return script.closes == 1 && script.destroyed == 1;
        },
        10s));
    EXPECT_EQ(script.Get(&Script::made), 1);
}

// An open that ended before anybody took its device: letting the source go
// closes the device as well. The opener may not have handed the device over
// yet when the source goes, and then closes it on its own thread: waited for.
TEST_F(CameraSourceTest, ADeviceOpenedButNeverTakenIsClosedWithItsSource)
{
    auto source = Make();
    EXPECT_EQ(source->Frame(), nullptr);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return script.Get(&Script::left) == 1; }, 10s));
    source.reset();
    EXPECT_TRUE(testsupport::WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> lock(script.mutex);
            return script.closes == 1 && script.destroyed == 1;
        },
        10s))
        << "closes " << script.Get(&Script::closes) << ", destroyed " << script.Get(&Script::destroyed);
    EXPECT_EQ(script.Get(&Script::made), 1);
}
}  // namespace
