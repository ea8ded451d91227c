// The Ban and Kick questions opened from a row of the online-user list while
// that row goes away (the viewer leaves, a new list replaces the old one): the
// program goes on, and OK still acts on the viewer the question named.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include "ChatLabFixture.h"
#include "src/GUI/src/users/UserInfoOnlinePanel.h"
#include "src/GUI/src/users/UserInfoOnlineWidget.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/data/UserInfoWrapper.h"

namespace
{
using testsupport::PumpUntil;

// The audience's viewer ids start here; Resize drops the highest first.
const int kFirstViewer = 900001;

// The row widget showing that user; null while the row is out of sight.
UserInfoOnlineWidget* RowOf(UserInfoOnlinePanel& panel, int userId)
{
    UserInfoOnlineModel* model = panel.Model();
    if (model == nullptr)
        return nullptr;
    for (int row = 0; row < model->rowCount(); ++row)
    {
        if (model->Users()[static_cast<size_t>(row)]->GetUserId() == userId)
            return model->RowWidget(row);
    }
    return nullptr;
}

bool Lists(UserInfoOnlinePanel* panel, int userId)
{
    if (panel == nullptr || panel->Model() == nullptr)
        return false;
    for (const auto& user : panel->Model()->Users())
        if (user->GetUserId() == userId)
            return true;
    return false;
}

// The manager's current users as one fresh list.
UserInfoWrapperPtrList_t CurrentUsers(int viewers)
{
    UserInfoWrapperPtrList_t users;
    const ManagerNS::CChannelManager* m = ManagerNS::CChannelManager::Instance();
    for (int id : {chattest::kSinger})
        if (auto user = m->GetOnlineUser(id))
            users.push_back(user);
    for (int i = 0; i < viewers; ++i)
        if (auto user = m->GetOnlineUser(kFirstViewer + i))
            users.push_back(user);
    return users;
}

// Calls `step` from the running event loop (the question's) every few
// milliseconds until it returns true; after ten seconds calls `giveUp` instead.
void Repeat(std::function<bool()> step, std::function<void()> giveUp = nullptr)
{
    auto* timer = new QTimer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, step, giveUp, deadline]
                     {
                         const bool late = std::chrono::steady_clock::now() > deadline;
                         if (!late && !step())
                             return;
                         timer->stop();
                         timer->deleteLater();
                         if (late && giveUp)
                             giveUp();
                     });
    timer->start(5);
}

class UserConfirmLabTest : public chattest::ChatLabTest
{
};

TEST_F(UserConfirmLabTest, TheQuestionOutlivesItsRowAndActsOnTheViewerItNamed)
{
    // What happens to the row while the question is open.
    enum class Gone
    {
        ViewerLeaves,  // the row shows someone else or nobody
        NewList,       // a new list takes the rows
        PanelGoes,     // the list and its row widgets are deleted
    };
    struct Case
    {
        const char* what;
        const char* action;  // object name of the menu entry
        int command;         // what the channel server receives
        Gone gone;
    } cases[] = {
        {"ban, the viewer leaves", "banAction", 130, Gone::ViewerLeaves},
        {"kick, the viewer leaves", "kickAction", 131, Gone::ViewerLeaves},
        {"ban, a new list", "banAction", 130, Gone::NewList},
        {"kick, the list is deleted", "kickAction", 131, Gone::PanelGoes},
    };
    UserInfoOnlineWidget::SetLinks(UserRowLinks::Program());
    QWidget window;
    window.resize(260, 700);
    QPointer<UserInfoOnlinePanel> panel;
    window.show();
    ManagerNS::CChannelManager* m = ManagerNS::CChannelManager::Instance();
    int viewerIndex = 6;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        restest::ClearLab();
        // A fresh viewer each time: a kicked one stays out of the room's list.
        const int viewer = kFirstViewer + viewerIndex;
        QuietAudience(viewerIndex + 1);
        ASSERT_TRUE(PumpUntil([&] { return m->GetOnlineUser(viewer) != nullptr; }));
        if (!panel)
        {
            panel = new UserInfoOnlinePanel(&window);
            panel->resize(window.size());
            panel->show();
        }
        panel->ProcessUpdateUserList(CurrentUsers(viewerIndex + 1));
        ASSERT_TRUE(PumpUntil([&] { return RowOf(*panel, viewer) != nullptr; }));
        QPointer<UserInfoOnlineWidget> row = RowOf(*panel, viewer);
        ASSERT_TRUE(row->OffersMenu());
        const QString name = QString::fromStdString(m->GetOnlineUser(viewer)->GetDisplayName());

        bool named = false;
        bool answered = false;
        // Right click on the row; the menu entry is chosen from the keyboard as
        // a user would, so the menu closes before the question opens.
        Repeat(
            [&]
            {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (menu == nullptr)
                    return false;
                menu->setActiveAction(menu->findChild<QAction*>(c.action));
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                QApplication::sendEvent(menu, &press);
                return true;
            });
        testsupport::AnswerNextModal(
            [&](QWidget* box)
            {
                for (QLabel* label : box->findChildren<QLabel*>())
                    named = named || label->text().contains(name);
                box->findChild<QLineEdit*>("inputEdit")->setText("bye");
                if (c.gone == Gone::ViewerLeaves)
                    QuietAudience(viewerIndex);
                else if (c.gone == Gone::NewList)
                    panel->ProcessUpdateUserList(CurrentUsers(viewerIndex));
                else
                    panel->deleteLater();
                // OK once the row no longer shows the viewer, from the
                // question's own loop.
                QPointer<QWidget> question(box);
                Repeat(
                    [&, question]
                    {
                        if (!question)
                            return true;
                        const bool gone = c.gone == Gone::PanelGoes ? !panel && !row : !Lists(panel, viewer);
                        if (!gone)
                            return false;
                        answered = testsupport::ClickChild(question, "okButton");
                        return true;
                    },
                    [question]
                    {
                        ADD_FAILURE() << "the row stayed";
                        if (question)
                            question->close();
                    });
            });
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20), row->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(row, &click);
        EXPECT_TRUE(named);
        ASSERT_TRUE(answered);
        // A row still there shows another user now, or none.
        EXPECT_TRUE(!row || row->isHidden() || !row->User() || row->User()->GetUserId() != viewer);
        ASSERT_TRUE(PumpUntil([&] { return !ChannelFrames(c.command).empty(); }));
        const auto frames = ChannelFrames(c.command);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0]["UserId"].GetInt(), viewer);
        EXPECT_EQ(std::string(frames[0]["Reason"].GetString()), "bye");
        ++viewerIndex;
    }
    QuietAudience(5);
}
}  // namespace
