// The chat panel at the lab: what it sends for what the broadcaster types, the
// echo that alone shows a sent line, and the events that fill and clear it.
#include <gtest/gtest.h>

#include <QImage>
#include <QScrollBar>
#include <QSet>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include "ZVLChannelC2SProtocol.pb.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/network/Packet.h"

#include "ChatFixtures.h"
#include "ChatLabFixture.h"
#include "src/GUI/src/chat/ChatPanel.h"
#include "src/GUI/src/chat/ZVTextEdit.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/widgets/OpaqueViewport.h"
#include "src/logic/data/MultiFormatChatMessage.h"

namespace
{
using chattest::ChatLabTest;
using testsupport::PumpUntil;

std::string History(ChatPanel& panel) { return panel.History()->document()->toPlainText().toStdString(); }

// The text items of a chat list the lab decoded (base64 bytes).
std::string TextOf(const rapidjson::Value& bytes64)
{
    const std::string raw = QByteArray::fromBase64(QByteArray(bytes64.GetString())).toStdString();
    CMultiFormatChatMessage message;
    std::string text;
    if (message.Parse(std::vector<char>(raw.begin(), raw.end())))
    {
        for (int i = 0; i < message.GetItemCount(); ++i)
        {
            std::string format, content;
            message.GetItem(i, format, content);
            text += content;
        }
    }
    return text;
}

void Type(ChatPanel& panel, const QString& text) { panel.Input()->setPlainText(text); }
}  // namespace

class ChatPanelLabTest : public ChatLabTest
{
};

TEST_F(ChatPanelLabTest, WhatIsTypedGoesOutAsOneChatLine)
{
    ChatPanel panel;
    panel.show();
    struct Case
    {
        const char* what;
        QString typed;
        Qt::KeyboardModifiers modifiers;
        int key;
        std::string sent;  // the text items of the frame
        unsigned length;   // MessageLen
        bool empty;        // no list at all
    };
    const Case cases[] = {
        {"plain", "hello lab", Qt::NoModifier, Qt::Key_Return, "hello lab", 9, false},
        {"shift and enter", "second", Qt::ShiftModifier, Qt::Key_Return, "second", 6, false},
        {"keypad enter", "third", Qt::KeypadModifier, Qt::Key_Enter, "third", 5, false},
        {"emoji counts two units", QString::fromUtf8("hi \xF0\x9F\x98\x80"), Qt::NoModifier, Qt::Key_Return,
         "hi \xF0\x9F\x98\x80", 5, false},
        {"Thai", QString::fromUtf8("สวัสดีครับ"), Qt::NoModifier, Qt::Key_Return, "สวัสดีครับ", 10, false},
        {"trimmed", "  padded \n", Qt::NoModifier, Qt::Key_Return, "padded", 6, false},
        {"blanks only", "   ", Qt::NoModifier, Qt::Key_Return, "", 0, true},
    };
    for (const Case& c : cases)
    {
        restest::ClearLab();
        Type(panel, c.typed);
        testsupport::PressKey(panel.Input(), c.key, c.modifiers);
        EXPECT_TRUE(panel.Input()->toPlainText().isEmpty()) << c.what;
        ASSERT_TRUE(PumpUntil([] { return ChannelFrames(16).size() == 1; })) << c.what;
        const auto frames = ChannelFrames(16);
        const rapidjson::Value& m = frames[0];
        EXPECT_EQ(m["MessageLen"].GetUint(), c.length) << c.what;
        EXPECT_EQ(TextOf(m["Message"]), c.sent) << c.what;
        EXPECT_STREQ(m["Message"].GetString(), m["XrwMessage"].GetString()) << c.what;
        if (c.empty)
        {
            EXPECT_STREQ(m["Message"].GetString(), "") << c.what;
        }
    }
    // Enter on an empty input sends nothing.
    restest::ClearLab();
    Type(panel, "");
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    Type(panel, "marker");
    ASSERT_TRUE(testsupport::ClickChild(&panel, "sendChatButton"));
    ASSERT_TRUE(PumpUntil([] { return !ChannelFrames(16).empty(); }));
    const auto frames = ChannelFrames(16);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(TextOf(frames[0]["Message"]), "marker");
    // Enter never put a line break into the input.
    EXPECT_FALSE(panel.Input()->toPlainText().contains('\n'));
}

TEST_F(ChatPanelLabTest, ALineBeyondOneFrameIsRefusedAndKept)
{
    ChatPanel panel;
    const QString paste(2 * 1024 * 1024, QChar('a'));
    Type(panel, paste);
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    EXPECT_EQ(panel.Input()->toPlainText().size(), paste.size());
    // Just inside the frame: the line twice and its count.
    const QString fits(499900, QChar('b'));
    Type(panel, fits);
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    EXPECT_TRUE(panel.Input()->toPlainText().isEmpty());
    Type(panel, "after");
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([] { return ChannelFrames(16).size() == 2; }));
    const auto frames = ChannelFrames(16);
    EXPECT_EQ(TextOf(frames[0]["Message"]).size(), 499900u);
    EXPECT_EQ(TextOf(frames[1]["Message"]), "after");
    // The connection survived both.
    EXPECT_TRUE(ManagerNS::CChannelManager::Instance()->IsConnected());

    // Where the line stops fitting: one byte more than the largest that fits.
    std::vector<char> probe;
    for (size_t n : {size_t(499990), size_t(499991), size_t(500000)})
    {
        CMultiFormatChatMessage composer;
        composer.AppendText(std::wstring(n, L'c'));
        composer.Serialize(probe, true);
        SCOPED_TRACE(n);
        const bool fits = ChatPanel::FitsInOneFrame(probe);
        // Frame: 4-byte length, command, then the body with the line twice.
        ZVLChn::C2S::PublicChat request;
        request.set_message(probe.data(), probe.size());
        request.set_xrwmessage(probe.data(), probe.size());
        request.set_messagelen(static_cast<uint32_t>(n));
        std::vector<char> frame;
        EXPECT_EQ(fits, NetNS::CPacket(16, &request).Serialize(frame));
    }
}

TEST_F(ChatPanelLabTest, ASentLineShowsOnlyWhenTheServerEchoesIt)
{
    ChatPanel panel;
    Type(panel, "echo me please");
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    EXPECT_EQ(History(panel).find("echo me please"), std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return History(panel).find("echo me please") != std::string::npos; }));
    // With the broadcaster's own name in front.
    const std::string own = ManagerNS::CChannelManager::Instance()->GetOnlineUser(chattest::kSinger)->GetDisplayName();
    EXPECT_NE(History(panel).find(own), std::string::npos) << History(panel);

    // A line the lab does not relay (longer than its limit) never shows.
    Type(panel, QString(600, QChar('z')) + "END");
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    Type(panel, "after the long one");
    testsupport::PressKey(panel.Input(), Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&] { return History(panel).find("after the long one") != std::string::npos; }));
    EXPECT_EQ(History(panel).find("zzzEND"), std::string::npos);
}

TEST_F(ChatPanelLabTest, AudienceLinesFlowersAndTheNextJoin)
{
    ChatPanel panel;
    panel.resize(350, 860);
    restest::Lab().Control("POST", "/control/audience/say",
                           R"({"channel":500001,"viewer":1,"text":"Hello <b>DJ</b>"})");
    ASSERT_TRUE(PumpUntil([&] { return History(panel).find("Hello <b>DJ</b>") != std::string::npos; }))
        << History(panel);
    const std::string viewer = ManagerNS::CChannelManager::Instance()->GetOnlineUser(900002)->GetDisplayName();
    EXPECT_NE(History(panel).find(viewer), std::string::npos);

    restest::Lab().Control("POST", "/control/audience/gift", R"({"channel":500001,"viewer":2,"gift_id":1,"quantity":3})");
    ASSERT_TRUE(PumpUntil([&] {
        int flowers = 0;
        const QTextBlock last = panel.History()->document()->lastBlock();
        for (auto it = last.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat() &&
                it.fragment().charFormat().toImageFormat().name() == "gift_flower")
                flowers += it.fragment().length();
        return flowers == 3;
    }));

    // Raised on another thread, the events reach the view on the GUI thread.
    const auto worker = chattest::MakeUser(900077, "Worker", 2);
    testsupport::RaiseOnOtherThread([&] {
        N::PublicChatNotifyManager().Notify(chattest::MakeChat(worker, chattest::ChatList({{"text", "chat from a worker"}})));
        N::SendFlowerNotifyManager().Notify(worker, 2);
        N::SystemMessageNotifyManager().Notify("from a worker");
    });
    ASSERT_TRUE(PumpUntil([&] { return History(panel).find("]from a worker") != std::string::npos; }));
    // The chat line and the flower line, both with the sender's name.
    const QString shown = panel.History()->document()->toPlainText();
    EXPECT_EQ(shown.count("Worker ("), 2) << shown.toStdString();
    EXPECT_TRUE(shown.contains("chat from a worker"));
    testsupport::RaiseOnOtherThread([] { N::JoinChannelNotifyManager().Notify(); });
    ASSERT_TRUE(PumpUntil([&] { return History(panel).find("from a worker") == std::string::npos; }));
    panel.ProcessSystemMessage("first after the join");
    ASSERT_TRUE(PumpUntil([&] { return panel.History()->Settled(); }));
    EXPECT_EQ(panel.History()->document()->toPlainText().trimmed().toStdString(),
              "[" + TextNS::trans("SYSTEM MESSAGE").toStdString() + "]first after the join");
}

TEST_F(ChatPanelLabTest, Screenshot)
{
    ChatPanel panel;
    panel.resize(350, 860);
    chattest::UserSpec rich;
    rich.id = 900003;
    rich.name = "นภา";
    rich.level = 14;
    rich.bubble = 3;
    const auto thai = chattest::MakeUser(rich);
    const auto english = chattest::MakeUser(900004, "Oliver", 7);
    panel.ProcessSystemMessage("Welcome to the show");
    panel.ProcessPublicChat(chattest::MakeChat(
        thai, chattest::ChatList({{"text", "สวัสดีค่ะ ร้องเพลงเพราะมาก"}, {"eicon", "ffc2227f9c8af6f40425060e1899881e"}})));
    panel.ProcessPublicChat(chattest::MakeChat(
        english, chattest::ChatList({{"text", "Great song! <3 "}, {"eicon", "d5cd13a18f3cedc39687958f801df0d0"},
                                     {"eicon", "46e5c6fdbbd66a426dadf0a8cf96a4c6"}})));
    panel.ProcessSendFlower(english, 3);
    panel.ProcessPublicChat(chattest::MakeChat(chattest::MakeUser(900005, "Mali", 0),
                                               chattest::ChatList({{"text", "<b>not bold</b> & fine"}})));
    Type(panel, "Thanks everyone!");
    // Let the line lay out (the bubble is asked for then) and its picture arrive.
    panel.show();
    ASSERT_TRUE(PumpUntil([&] {
        const QImage bubble =
            panel.History()->document()->resource(QTextDocument::ImageResource, QUrl("bubble3")).value<QImage>();
        // The blank stand-in is 16 x 16 and clear; the lab's picture is not.
        return !bubble.isNull() && bubble.height() == 16 && bubble.pixelColor(bubble.width() / 2, 8).alpha() != 0;
    }));
    const QImage shot = testsupport::SaveScreenshot(&panel, "chat_panel");
    // The lines are painted in the history: its area holds text and pictures in
    // many colours, where an empty history is one plain colour.
    const QRect history(panel.History()->mapTo(&panel, QPoint(0, 0)), panel.History()->size());
    QSet<QRgb> colours;
    for (int y = history.top(); y <= history.bottom(); ++y)
        for (int x = history.left(); x <= history.right(); ++x) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20);
}

// A new line repaints the history alone, not the panel under it, and the
// history looks as it did when the panel showed through it.
TEST(ChatPanelPaint, ALineRepaintsTheHistoryAloneAndLooksAsOverThePanel)
{
    testsupport::GuiApp();
    // A short history, and one long enough that every line moves the scroll bar.
    for (const int before : {1, 60})
    {
        SCOPED_TRACE(before);
        // As on the broadcast page: what holds the panel is styled once the
        // panel is in it, which polishes the panel's widgets again.
        QWidget holder;
        holder.setObjectName("holder");
        holder.resize(350, 860);
        ChatPanel& panel = *new ChatPanel(&holder);
        panel.resize(350, 860);
        holder.setStyleSheet("#holder{background-color:white;}");
        holder.show();
        for (int i = 0; i < before; ++i)
            panel.ProcessSystemMessage("Welcome to the show, line " + std::to_string(i) +
                                       std::string(i % 3 == 0 ? 0 : 40 * (i % 3), 'w'));
        ASSERT_TRUE(PumpUntil([&] { return panel.History()->Settled(); }));
        testsupport::PumpFor(std::chrono::milliseconds(50));
        QWidget* viewport = panel.History()->viewport();
        QScrollBar* bar = panel.History()->verticalScrollBar();
        testsupport::PaintCounter counter;
        for (QWidget* watched : {&holder, static_cast<QWidget*>(&panel), viewport, static_cast<QWidget*>(bar)})
            watched->installEventFilter(&counter);
        const int range = bar->maximum();
        panel.ProcessSystemMessage("the next line, long enough to take a line or two more than the one it pushes out");
        ASSERT_TRUE(PumpUntil([&] { return panel.History()->Settled() && counter.paints[viewport] > 0; }));
        testsupport::PumpFor(std::chrono::milliseconds(50));
        EXPECT_EQ(counter.paints[&panel], 0);
        EXPECT_EQ(counter.paints[&holder], 0);
        if (before > 1)
        {
            // The case shows what it claims: the bar moved and was painted.
            ASSERT_NE(bar->maximum(), range);
            EXPECT_GT(counter.paints[bar], 0);
        }
        for (QWidget* watched : {&holder, static_cast<QWidget*>(&panel), viewport, static_cast<QWidget*>(bar)})
            watched->removeEventFilter(&counter);

        const QImage shown = holder.grab().toImage();
        for (QWidget* filled : {viewport, static_cast<QWidget*>(bar)})
        {
            delete filled->findChild<QObject*>(kOpaqueViewportFill, Qt::FindDirectChildrenOnly);
            filled->setAttribute(Qt::WA_OpaquePaintEvent, false);
        }
        EXPECT_EQ(holder.grab().toImage(), shown);
    }
}
