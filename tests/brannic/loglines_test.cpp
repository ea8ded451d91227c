// The log lines of the task queues and the framed clients, as the library
// writes them: text, level, method name and channel, checked against a table
// written from what each line must say. The scenarios run the real queues and
// clients against loopback peers and capture both channels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "brannic/log/TraceLog.h"
#include "brannic/stcpclient/STcpClient.h"
#include "brannic/taskmanager/ThreadMessagePump.h"
#include "brannic/taskmanager/UIMessageThreadPump.h"
#include "brannic/tcpclient/TcpClient.h"
#include "support/TestCa.h"
#include "tcpclient/LoopbackPeer.h"
#include "tcpclient/RecordingRouter.h"

namespace
{
using corvane::test::kLoopback;
using corvane::test::LoopbackListener;
using corvane::test::MakeFrame;
using corvane::test::PatternFrame;
using corvane::test::RecordingRouter;
using corvane::test::RefusingPort;
using ORLUTIL::Trace::TraceChannel;

struct Line
{
    std::string channel;  // "file" or "console"
    // Level, method and message are taken from the formatted line by the regex in Hook.
    std::string level, method, message;
};

// Both channels, captured from every thread for the life of one scenario.
class Capture
{
public:
    // Both channels stay hooked until the destructor restores the saved sink, filter and
    // threshold.
    Capture()
    {
        Hook(ORLUTIL::Trace::TraceFileChannel(), "file", m_savedFile);
        Hook(ORLUTIL::Trace::TraceConsoleChannel(), "console", m_savedConsole);
    }
    ~Capture()
    {
        Restore(ORLUTIL::Trace::TraceFileChannel(), m_savedFile);
        Restore(ORLUTIL::Trace::TraceConsoleChannel(), m_savedConsole);
    }

    std::vector<Line> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }

private:
    struct Saved
    {
        TraceChannel::Sink sink;
        TraceChannel::Filter filter;
        int threshold = 0;
    };

    void Hook(TraceChannel& channel, const std::string& name, Saved& saved)
    {
        // The channel's current sink, filter and threshold are saved first; filter and threshold
        // are then set to nullptr and 0 for the capture.
        saved = {channel.sink, channel.filter, channel.threshold};
        channel.filter = nullptr;
        channel.threshold = 0;
        // The sink can be called from any logging thread, so each append takes m_lock.
        channel.sink = [this, name](const char* text, size_t length)
        {
            // Group 1 is the third bracketed field (the method), group 2 the word in parentheses
            // (the level) and group 3 the message up to the final CRLF; lines that do not match
            // are kept with "?" so they still appear in failure output.
            static const std::regex kLine(
                R"(ThreadId=\d+ \[[^\]]*\]\[[^\]]*\]\[([^\]]*)\]:\((\w+)\) ([\s\S]*)\r\n)");
            std::smatch m;
            const std::string line(text, length);
            std::lock_guard<std::mutex> lock(m_lock);
            if (std::regex_match(line, m, kLine))
                m_lines.push_back({name, m[2], m[1], m[3]});
            else
                m_lines.push_back({name, "?", "?", line});
        };
    }
    static void Restore(TraceChannel& channel, const Saved& saved)
    {
        channel.sink = saved.sink;
        channel.filter = saved.filter;
        channel.threshold = saved.threshold;
    }

    std::mutex m_lock;
    std::vector<Line> m_lines;
    Saved m_savedFile, m_savedConsole;
};

struct Expected
{
    std::string channel, level, method;
    std::string message;  // a regular expression for the whole message
};

void ExpectLines(const std::vector<Line>& lines, const std::vector<Expected>& table)
{
    for (const Expected& e : table)
    {
        // Each row needs one captured line that matches channel, level and method exactly and
        // whose whole message matches the pattern.
        const std::regex text(e.message);
        bool found = false;
        for (const Line& l : lines)
            found = found || (l.channel == e.channel && l.level == e.level && l.method == e.method &&
                              std::regex_match(l.message, text));
        std::string seen;
        for (const Line& l : lines)
            if (l.message.find(e.message.substr(0, 8)) != std::string::npos)
                seen += "\n  [" + l.channel + "][" + l.method + "](" + l.level + ") " + l.message;
        EXPECT_TRUE(found) << "missing [" << e.channel << "][" << e.method << "](" << e.level << ") "
                           << e.message << "\nsimilar lines:" << seen;
    }
}

corvane::test::TestCa& Ca()
{
    // Built on first use and shared by every TLS session in the program.
    static corvane::test::TestCa ca;
    return ca;
}

void RunEventsUntil(const std::function<bool()>& done)
{
    // At most 2000 rounds of up to 5 ms of event processing plus a 1 ms sleep; the loop returns
    // quietly when the rounds run out, so callers check the outcome themselves.
    for (int i = 0; i < 2000 && !done(); ++i)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class CountTask : public ORLUTIL::ITask
{
public:
    explicit CountTask(int* runs) : m_runs(runs) {}
    void Run() override { ++*m_runs; }
    // The task deletes itself when released.
    void Release() override { delete this; }

private:
    int* m_runs;
};

TEST(LogLines, WorkerQueue)
{
    Capture capture;
    {
        ORLUTIL::CThreadMessagePump pump;
        ASSERT_TRUE(pump.Init());
        // Quit, then the destructor at the end of the scope, gives the quit-task and Thread Exit
        // lines.
        pump.Quit();
    }
    ExpectLines(capture.Lines(),
                {
                    {"console", "DEBUG", "CThreadMessagePump::Init", R"(Create Thread Message, ThreadId=[1-9]\d*,)"},
                    {"console", "DEBUG", "CThreadQuitTask::Run", "Run Exit Thread Task "},
                    {"console", "DEBUG", "CThreadMessagePump::~CThreadMessagePump", "Thread Exit"},
                });
}

TEST(LogLines, UiQueue)
{
    Capture capture;
    int runs = 0;
    {
        ORLUTIL::CUIMessageThreadPump pump;
        const ORLUTIL::TaskLocation here{"LogLines", "loglines_test", __LINE__};
        // A zero delay runs once events are processed; the 60000 ms task is cancelled first, so
        // runs settles at 1 and the Delete line comes from the task that ran.
        pump.AddDelayTask(here, new CountTask(&runs), 0);
        void* cancelled = pump.AddDelayTask(here, new CountTask(&runs), 60000);
        EXPECT_TRUE(pump.CancelDelayTask(cancelled));
        RunEventsUntil([&] { return runs == 1; });
        EXPECT_EQ(runs, 1);
    }
    ExpectLines(capture.Lines(),
                {
                    {"console", "DISPLAY", "CUIMessageThreadPump::AddDelayTask", "Add Delay Task:0x[0-9a-f]+"},
                    {"console", "DISPLAY", "CUIMessageThreadPump::CancelDelayTask", "Cancel Delay Task:0x[0-9a-f]+"},
                    {"console", "DISPLAY", "CUIMessageThreadPump::GetDelayTask", "Delete Delay Task:0x[0-9a-f]+"},
                });
}

// One scripted session of a client: a refused connect, a send with no
// connection, a connection that receives a frame and sends one, a length error
// (after which the next read cannot start), then a second connection that the
// peer closes, and Stop.
template <class Client>
void RunClientSession(Client& client, bool tls, unsigned short* firstPort)
{
    RecordingRouter router;
    // Only the TLS client takes a CA file; if constexpr keeps the call out of the plain client's
    // instantiation.
    if constexpr (std::is_same<Client, ORLUTIL::STcpClient>::value)
    {
        ASSERT_TRUE(client.AddCaFile(Ca().caCert));
    }
    client.SetPacketRouter(&router);
    client.Create(0, 0);
    client.Start();

    RefusingPort refusing;
    client.Connect(kLoopback, refusing.Port());
    ASSERT_TRUE(router.WaitFor("F2"));
    // The expected log lines read this frame as cmd 48, 14 bytes long.
    const std::string out = PatternFrame(10, 48);
    client.Send(out.data(), static_cast<int>(out.size()));
    ASSERT_TRUE(router.WaitFor("F3"));

    auto makeListener = [&] {
        return tls ? std::make_unique<LoopbackListener>(Ca().leafCert, Ca().leafKey)
                   : std::make_unique<LoopbackListener>();
    };
    auto first = makeListener();
    *firstPort = first->Port();
    client.Connect(kLoopback, first->Port());
    auto peer = first->AcceptReady();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(router.WaitFor("C"));
    ASSERT_TRUE(peer->WriteAll(PatternFrame(10, 48)));
    ASSERT_TRUE(router.WaitFor("frame:14"));
    client.Send(out.data(), static_cast<int>(out.size()));
    std::string got;
    ASSERT_TRUE(peer->ReadExactly(out.size(), &got));
    // A frame built with length 1000001 triggers the data length exception, after which the next
    // read fails with a bad descriptor.
    ASSERT_TRUE(peer->WriteAll(MakeFrame(1000001, std::string(8, 'x'))));
    ASSERT_TRUE(router.WaitFor("F4"));

    auto second = makeListener();
    // Tokens are counted here because the connect and close events are waited for by count rather
    // than by name.
    const size_t before = router.Tokens().size();
    client.Connect(kLoopback, second->Port());
    auto peer2 = second->AcceptReady();
    ASSERT_TRUE(peer2);
    ASSERT_TRUE(router.WaitForCount(before + 1));
    peer2->CloseGraceful();
    ASSERT_TRUE(router.WaitForCount(before + 2));
    client.Stop();
}

TEST(LogLines, PlainClient)
{
    Capture capture;
    unsigned short port = 0;
    {
        ORLUTIL::TcpClient client;
        RunClientSession(client, false, &port);
        // A failed ASSERT inside the helper only returns from the helper, so the test stops here
        // instead of checking the lines.
        if (HasFatalFailure())
            return;
        // The last frame of a connection, then the socket is closed.
        RecordingRouter router;
        ORLUTIL::TcpClient closing;
        closing.SetPacketRouter(&router);
        closing.Create(0, 0);
        closing.Start();
        LoopbackListener listener;
        closing.Connect(kLoopback, listener.Port());
        auto peer = listener.AcceptReady();
        ASSERT_TRUE(peer);
        ASSERT_TRUE(router.WaitFor("C"));
        const std::string last = PatternFrame(10, 49);
        // A shutdown send closes the socket after writing, which gives the shutdown:1 and close
        // lines.
        closing.SendShutdownPacket(last.data(), static_cast<int>(last.size()));
        std::string got;
        ASSERT_TRUE(peer->ReadExactly(last.size(), &got));
        // The line comes just before the close that ends the peer's stream.
        EXPECT_EQ(peer->WaitForEnd(), corvane::test::PeerEnd::Eof);
        closing.Stop();
    }
    const std::string c = "ORLUTIL::CClientSocket::";
    // The Close line is matched with optional spaces around class.
    const std::string cls = R"( ?class: ?\d+)";
    ExpectLines(capture.Lines(),
                {
                    {"file", "DISPLAY", c + "Connect",
                     "Connect ip:2130706433 port:" + std::to_string(port) + " class:\\d+"},
                    {"file", "DISPLAY", c + "__ConnectCallback", "Connect callback message:Success class:\\d+"},
                    {"file", "DISPLAY", c + "__ConnectCallback", "Connect callback message:Connection refused class:\\d+"},
                    {"file", "DISPLAY", c + "__OnConnectFailed", "Connect failed errorCode: 111"},
                    {"file", "DEBUG", c + "__RecvCallback", "Data recv bytes:14 class:\\d+ cmd:48"},
                    {"file", "ERROR", c + "__RecvCallback", "tcp recv failed End of file"},
                    {"file", "ERROR", c + "__RecvCallback", "tcp recv failed Bad file descriptor"},
                    {"file", "DISPLAY", c + "__OnRecvException", "Recv failed errorcode: 2 class: \\d+"},
                    {"file", "DISPLAY", c + "__OnRecvException", "Recv failed errorcode: -1 class: \\d+"},
                    {"file", "ERROR", c + "__OnDataLengthException", "tcp data len exception"},
                    {"file", "DISPLAY", c + "__Send", "Data send cmd: 48 len: 14, shutdown:0"},
                    {"file", "DISPLAY", c + "__Send", "Data send cmd: 49 len: 14, shutdown:1"},
                    {"file", "INFO", c + "__SendCallback", "Send shutdown packet, now close socket"},
                    {"file", "ERROR", c + "__SendCallback", "Send failed message: .+"},
                    {"file", "DISPLAY", c + "Close", "tcp close" + cls},
                });
    // The plain client writes nothing to the console.
    for (const Line& l : capture.Lines())
        EXPECT_FALSE(l.channel == "console" && l.method.find("CClientSocket") != std::string::npos) << l.message;
}

TEST(LogLines, TlsClient)
{
    Capture capture;
    unsigned short port = 0;
    {
        ORLUTIL::STcpClient client;
        RunClientSession(client, true, &port);
        if (HasFatalFailure())
            return;
    }
    const std::string c = "ORLUTIL::CSClientSocket::";
    ExpectLines(capture.Lines(),
                {
                    {"console", "DISPLAY", c + "Connect",
                     "Connect ip:2130706433 port:" + std::to_string(port) + " class:\\d+"},
                    {"console", "DISPLAY", c + "__OnHandshake", "Connect callback message:Success class:\\d+"},
                    {"console", "DISPLAY", c + "__OnConnectFailed", "Connect failed errorCode: 111"},
                    {"console", "DEBUG", c + "__RecvCallback", "Data recv bytes:14 class:\\d+ cmd:48"},
                    {"console", "ERROR", c + "__RecvCallback", "tcp recv failed .+"},
                    {"console", "ERROR", c + "__RecvCallback", "tcp recv failed Bad file descriptor"},
                    {"console", "DISPLAY", c + "__OnRecvException", "Recv failed errorcode: -?\\d+ class: \\d+"},
                    {"console", "DISPLAY", c + "__OnRecvException", "Recv failed errorcode: -1 class: \\d+"},
                    {"console", "ERROR", c + "__OnDataLengthException", "tcp data len exception"},
                    {"console", "DISPLAY", c + "Send", "Data send cmd: 48 len: 14"},
                    {"console", "ERROR", c + "__SendCallback", "Send failed message: .+"},
                    {"console", "DISPLAY", c + "Close", "tcp close class: \\d+"},
                });
    // The TLS client logs to the console only and reports the connect outcome from the handshake
    // step.
    for (const Line& l : capture.Lines())
    {
        EXPECT_FALSE(l.channel == "file") << l.message;
        // No TCP-step line: the outcome is logged after the handshake only.
        EXPECT_FALSE(l.method == c + "__ConnectCallback") << l.message;
    }
}
}  // namespace
