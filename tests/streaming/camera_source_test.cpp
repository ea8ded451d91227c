// The engine's camera source on scripted devices: a device opens on a thread
// of its own, an open still running is left behind for another camera, and a
// device that failed or stopped delivering is logged and opened again after a
// pause that doubles, starting over once pictures arrive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/merrow/engine/CameraSource.h"
#include "support/WaitUntil.h"

using namespace std::chrono_literals;
using merrow::CameraSource;
using Clock = std::chrono::steady_clock;

namespace
{
// The device a test's source is configured with first.
const std::string kCamera = "scripted";

// What the devices made for one source do, and what was done to them.
struct Script
{
    std::mutex mutex;
    std::condition_variable changed;
    std::set<std::string> shut;  // devices whose Open waits
    int failOpens = 0;      // so many next opens fail
    bool alive = true;
    int entered = 0;        // Open calls begun
    int left = 0;           // Open calls ended
    int closes = 0;
    int made = 0;           // devices built
    int destroyed = 0;      // devices gone
    std::vector<Clock::time_point> openedAt;
    std::vector<std::string> events;  // "open <id>", "opened <id>", "close <id>", in order
    std::string pictureFrom;          // the device of the last picture handed out

    void SetGate(bool open, const std::string& id = kCamera)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (open)
                shut.erase(id);
            else
                shut.insert(id);
        }
        changed.notify_all();
    }
    void OpenAllGates()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            shut.clear();
        }
        changed.notify_all();
    }
    int Count(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(events.begin(), events.end(), event));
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
    ScriptedDevice(Script& script, std::string id) : m_script(script), m_id(std::move(id))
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
        m_script.events.push_back("open " + m_id);
        m_script.changed.notify_all();
        m_script.changed.wait_for(lock, 30s, [&] { return m_script.shut.count(m_id) == 0; });
        ++m_script.left;
        m_script.events.push_back("opened " + m_id);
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
        m_script.events.push_back("close " + m_id);
    }
    merrow::FramePtr Frame() override
    {
        {
            std::lock_guard<std::mutex> lock(m_script.mutex);
            m_script.pictureFrom = m_id;
        }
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
    const std::string m_id;
};

class CameraSourceTest : public ::testing::Test
{
protected:
    // A device still opening when a test ends (a failed one among them) uses
    // the script: it may not outlive it.
    void TearDown() override
    {
        script.OpenAllGates();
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
            [this](const std::string& id, int, int) { return std::make_unique<ScriptedDevice>(script, id); }, reopen);
        source->Configure(kCamera, 0, 0);
        return source;
    }
    // Asks for pictures as the compositor does, until one comes.
    static bool WaitPicture(CameraSource& source)
    {
        return testsupport::WaitUntil([&] { return source.Frame() != nullptr; }, 10s);
    }
    // A source whose first camera is opening, held at its gate until the test
    // opens it, when the broadcaster picks `next`.
    std::unique_ptr<CameraSource> ChangeWhileOpening(const std::string& next)
    {
        auto source = Make();
        script.SetGate(false);
        EXPECT_EQ(source->Frame(), nullptr);
        EXPECT_TRUE(testsupport::WaitUntil([&] { return script.Count("open " + kCamera) == 1; }, 10s));
        source->Configure(next, 0, 0);
        return source;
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
    // of it (the scripted open gives up by itself only after thirty seconds).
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

// Another camera picked while the one before still opens (a slow or hung
// device) shows at once; the old open, once it ends, is closed and never
// becomes the source's camera.
TEST_F(CameraSourceTest, AnotherCameraShowsWhileTheOldOneOpensAndTheOldOpenIsClosedWhenItEnds)
{
    auto source = ChangeWhileOpening("other");
    // The wait's bound is well below the old open's hold, which lasts until
    // the test opens its gate.
    ASSERT_TRUE(WaitPicture(*source)) << "the new camera waited for the old one's open";
    EXPECT_EQ(script.Get(&Script::pictureFrom), "other");
    EXPECT_EQ(script.Count("opened " + kCamera), 0);

    script.SetGate(true);
    ASSERT_TRUE(testsupport::WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> lock(script.mutex);
            return script.destroyed == 1;
        },
        10s));
    EXPECT_EQ(script.Count("close " + kCamera), 1);
    // The new camera stays the source's, open.
    ASSERT_NE(source->Frame(), nullptr);
    EXPECT_EQ(script.Get(&Script::pictureFrom), "other");
    EXPECT_EQ(script.Count("close other"), 0);
    EXPECT_EQ(script.Get(&Script::made), 2);
}

// A hung open (held here until the test ends) keeps no later camera from
// showing, nor the source from going.
TEST_F(CameraSourceTest, AnOpenThatNeverEndsDoesNotKeepTheNextCameraFromShowing)
{
    auto source = ChangeWhileOpening("other");
    ASSERT_TRUE(WaitPicture(*source)) << "the new camera waited for the old one's open";
    // Another change and a drop, with the first open still held throughout.
    source->Configure("third", 0, 0);
    ASSERT_TRUE(WaitPicture(*source)) << "the third camera waited";
    EXPECT_EQ(script.Get(&Script::pictureFrom), "third");
    source.reset();
    EXPECT_EQ(script.Count("close other"), 1);
    EXPECT_EQ(script.Count("close third"), 1);
    EXPECT_EQ(script.Count("opened " + kCamera), 0);
}

// Back to a camera whose earlier open still runs: a device is not opened
// twice at once, so the new open waits for the old one, which is closed.
TEST_F(CameraSourceTest, BackToACameraStillOpeningOpensItOnceTheEarlierOpenEnded)
{
    auto source = ChangeWhileOpening("other");
    ASSERT_TRUE(WaitPicture(*source));
    source->Configure(kCamera, 0, 0);
    EXPECT_EQ(source->Frame(), nullptr);
    script.SetGate(true);
    ASSERT_TRUE(WaitPicture(*source));
    EXPECT_EQ(script.Get(&Script::pictureFrom), kCamera);

    std::vector<std::string> ofCamera;
    for (const std::string& event : script.Get(&Script::events))
        if (event.substr(event.find(' ') + 1) == kCamera)
            ofCamera.push_back(event);
    const std::vector<std::string> expected = {"open " + kCamera, "opened " + kCamera, "close " + kCamera,
                                               "open " + kCamera, "opened " + kCamera};
    EXPECT_EQ(ofCamera, expected);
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
