// The online-user and top-spender lists: order, model contract, rows, the
// Ban/Kick menu's conditions, and both lists fed by the lab.
#include <gtest/gtest.h>

#include <httplib.h>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScrollBar>
#include <memory>
#include <set>

#include "ChatFixtures.h"
#include "ChatLabFixture.h"
#include "src/GUI/src/users/UserInfoOnlineModel.h"
#include "src/GUI/src/users/UserInfoOnlinePanel.h"
#include "src/GUI/src/users/UserInfoOnlineWidget.h"
#include "src/logic/channel/AuthHttpAPI.h"
#include "src/app/path/PathManager.h"
#include "src/logic/channel/ChannelManager.h"

namespace
{
using chattest::MakeUser;
using testsupport::PumpUntil;

std::vector<std::string> Names(const UserInfoWrapperPtrList_t& users)
{
    std::vector<std::string> names;
    for (const auto& u : users)
        names.push_back(u->GetDisplayName());
    return names;
}

std::vector<int> Ids(const UserInfoWrapperPtrList_t& users)
{
    std::vector<int> ids;
    for (const auto& u : users)
        ids.push_back(u->GetUserId());
    return ids;
}

// Each row in sight has a widget over it showing that row's user; rows out of
// sight have none, and no other widget is shown. Returns the rows in sight.
int ExpectRowWidgets(QListView* view, const UserInfoOnlineModel& model)
{
    const QRect area = view->viewport()->rect();
    int inSight = 0;
    for (int row = 0; row < model.rowCount(); ++row)
    {
        const QRect rect = view->visualRect(model.index(row, 0));
        UserInfoOnlineWidget* widget = model.RowWidget(row);
        if (!rect.intersects(area))
        {
            EXPECT_EQ(widget, nullptr) << row;
            continue;
        }
        ++inSight;
        if (widget == nullptr)
        {
            ADD_FAILURE() << "no widget over row " << row;
            continue;
        }
        EXPECT_EQ(widget->User(), model.Users()[static_cast<size_t>(row)]) << row;
        EXPECT_EQ(widget->findChild<QLabel*>("nameLabel")->text().toStdString(),
                  model.Users()[static_cast<size_t>(row)]->GetDisplayName())
            << row;
        EXPECT_FALSE(widget->isHidden()) << row;
        // At the row's corner (the form's minimum size may make it larger).
        EXPECT_EQ(widget->pos(), rect.topLeft()) << row;
    }
    int shown = 0;
    for (UserInfoOnlineWidget* widget : view->viewport()->findChildren<UserInfoOnlineWidget*>())
        shown += widget->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, inSight);
    return inSight;
}

UserInfoWrapperPtrList_t ManyUsers(int count, int firstId)
{
    UserInfoWrapperPtrList_t users;
    for (int i = 0; i < count; ++i)
        users.push_back(MakeUser(firstId + i, "user" + std::to_string(firstId + i), i % 41));
    return users;
}

// Row links of the broadcaster 100001 that write down each confirmation asked
// for ("ban <id> <name>", "kick <id> <name>") instead of showing it.
UserRowLinks RecordingLinks(std::vector<std::string>* calls, std::function<bool()> live)
{
    UserRowLinks links;
    links.isInMyChannel = std::move(live);
    links.ownUserId = [] { return 100001; };
    links.showBanDialog = [calls](int id, QString name, QWidget*)
    {
        calls->push_back("ban " + std::to_string(id) + " " + name.toStdString());
        return 1;
    };
    links.showKickDialog = [calls](int id, QString name, QWidget*)
    {
        calls->push_back("kick " + std::to_string(id) + " " + name.toStdString());
        return 1;
    };
    return links;
}

template <class T>
T* Child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}
}  // namespace

TEST(UserListTest, SortTable)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, int>> in;
        std::vector<std::string> out;
    } cases[] = {
        {"level first, then descending bytes", {{"cat", 5}, {"Bob", 12}, {"amy", 12}}, {"amy", "Bob", "cat"}},
        {"no levels: descending names", {{"Anna", 0}, {"Zed", 0}, {"bea", 0}}, {"bea", "Zed", "Anna"}},
        {"capped levels are equal", {{"a", 40}, {"b", 57}}, {"b", "a"}},
        {"Thai after Latin (UTF-8 bytes)", {{"Zoe", 3}, {"นภา", 3}, {"อร", 3}}, {"อร", "นภา", "Zoe"}},
        {"empty list", {}, {}},
    };
    for (const Case& c : cases)
    {
        UserInfoWrapperPtrList_t users;
        int id = 1;
        for (const auto& u : c.in)
            users.push_back(MakeUser(id++, u.first, u.second));
        UserInfoOnlineModel model(users, nullptr);
        EXPECT_EQ(Names(model.Users()), c.out) << c.what;
    }
    // Equal level and name keep the order in which they came.
    const auto first = MakeUser(1, "same", 4);
    const auto second = MakeUser(2, "same", 4);
    const auto third = MakeUser(3, "same", 4);
    UserInfoOnlineModel model({first, MakeUser(9, "top", 9), second}, nullptr);
    EXPECT_EQ(Ids(model.Users()), std::vector<int>({9, 1, 2}));
    model.Insert(third);
    EXPECT_EQ(Ids(model.Users()), std::vector<int>({9, 1, 2, 3}));
}

TEST(UserListTest, ModelKeepsItsContractThroughJoinsAndLeaves)
{
    testsupport::GuiApp();
    QListView view;
    UsersNS::SetUpListView(&view);
    view.resize(234, 598);
    auto a = MakeUser(1, "amy", 12);
    auto b = MakeUser(2, "Bob", 12);
    auto c = MakeUser(3, "cat", 5);
    auto model = std::make_unique<UserInfoOnlineModel>(UserInfoWrapperPtrList_t{c, a, nullptr, b}, &view);
    // Nothing is made before the model is shown, whatever is asked of it.
    EXPECT_EQ(model->data(model->index(0, 0), Qt::SizeHintRole).toSize(), UserInfoOnlineWidget::RowSize());
    EXPECT_FALSE(model->data(model->index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->data(model->index(7, 0), Qt::SizeHintRole).isValid());
    EXPECT_EQ(view.findChildren<UserInfoOnlineWidget*>().size(), 0);

    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->Attach();
    EXPECT_EQ(Names(model->Users()), std::vector<std::string>({"amy", "Bob", "cat"}));
    EXPECT_EQ(ExpectRowWidgets(&view, *model), 3);

    // A join of the highest level goes to the top at once; one of the lowest, last.
    auto top = MakeUser(4, "dan", 30);
    auto low = MakeUser(5, "eve", 0);
    model->Insert(top);
    model->Insert(low);
    model->Insert(nullptr);
    EXPECT_EQ(Ids(model->Users()), std::vector<int>({4, 1, 2, 3, 5}));
    EXPECT_EQ(ExpectRowWidgets(&view, *model), 5);
    EXPECT_EQ(model->data(model->index(0, 0), Qt::SizeHintRole).toSize(), model->RowWidget(0)->sizeHint());
    // Every row is as high as a row of the form.
    EXPECT_EQ(model->RowWidget(0)->sizeHint().height(), UserInfoOnlineWidget::RowSize().height());

    // A leave removes exactly that row; another object with the same id is not it.
    EXPECT_FALSE(model->Remove(MakeUser(2, "Bob", 12)));
    EXPECT_TRUE(model->Remove(b));
    EXPECT_FALSE(model->Remove(b));
    EXPECT_EQ(Ids(model->Users()), std::vector<int>({4, 1, 3, 5}));
    EXPECT_EQ(ExpectRowWidgets(&view, *model), 4);
    // The widget that row had is kept for the next row that comes into sight.
    EXPECT_EQ(view.findChildren<UserInfoOnlineWidget*>().size(), 5);
}

// A list of thousands keeps about a screenful of widgets, handed from row to
// row as the list scrolls, changes and is replaced.
TEST(UserListTest, ThousandsOfUsersKeepAScreenfulOfWidgets)
{
    testsupport::GuiApp();
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.show();
    panel.ProcessUpdateUserList(ManyUsers(5000, 1000));
    QListView* view = panel.View();
    testsupport::PumpFor(std::chrono::milliseconds(20));
    const int rowHeight = UserInfoOnlineWidget::RowSize().height();
    const int screenful = view->viewport()->height() / rowHeight + 2;
    const int inSight = ExpectRowWidgets(view, *panel.Model());
    EXPECT_GE(inSight, view->viewport()->height() / rowHeight);
    const QList<UserInfoOnlineWidget*> made = view->findChildren<UserInfoOnlineWidget*>();
    EXPECT_LE(made.size(), screenful);

    // Scrolled to the middle, a row's worth past it, and to the end.
    QScrollBar* bar = view->verticalScrollBar();
    for (int value : {bar->maximum() / 2, bar->maximum() / 2 + 1, bar->maximum()})
    {
        bar->setValue(value);
        SCOPED_TRACE(value);
        ExpectRowWidgets(view, *panel.Model());
    }
    // Joins above and in sight, a leave in sight.
    panel.ProcessUserJoin(MakeUser(99, "zzz top", 40));
    const int last = panel.Model()->rowCount() - 1;
    panel.ProcessUserJoin(MakeUser(98, "aaa", 0));
    EXPECT_EQ(panel.Model()->Users()[static_cast<size_t>(last + 1)]->GetUserId(), 98);
    bar->setValue(bar->maximum());
    ExpectRowWidgets(view, *panel.Model());
    panel.ProcessUserLeave(panel.Model()->Users()[static_cast<size_t>(panel.Model()->rowCount() - 2)]);
    ExpectRowWidgets(view, *panel.Model());

    // A new list (a rejoin) is shown with the same widgets, wherever it is scrolled.
    panel.ProcessUpdateUserList(ManyUsers(5000, 20000));
    ExpectRowWidgets(view, *panel.Model());
    bar->setValue(0);
    ExpectRowWidgets(view, *panel.Model());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(view->findChildren<UserInfoOnlineWidget*>(), made);
}

// The rows look as they did when every row was an index widget of the view.
TEST(UserListTest, RowsLookAsIndexWidgetsDid)
{
    testsupport::GuiApp();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    UserInfoWrapperPtrList_t users;
    for (int i = 0; i < 14; ++i)
    {
        chattest::UserSpec spec;
        spec.id = 10 + i;
        spec.name = i % 2 ? "viewer " + std::to_string(i) : "ผู้ชม " + std::to_string(i);
        spec.level = (i * 5) % 41;
        if (i % 3 == 0)
        {
            spec.badgeTitle = "Fanclub";
            spec.badgeLevel = 1 + i % 4;
            spec.badgeSinger = 100001;
        }
        users.push_back(MakeUser(spec));
    }
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.ProcessUpdateUserList(users);

    // The same form with every row's widget set as the view's index widget.
    UserInfoOnlinePanel reference;
    reference.resize(234, 598);
    UserInfoOnlineModel model(users, nullptr);
    reference.View()->setModel(&model);
    for (int row = 0; row < model.rowCount(); ++row)
        reference.View()->setIndexWidget(model.index(row, 0),
                                         new UserInfoOnlineWidget(model.Users()[static_cast<size_t>(row)], nullptr));
    const QImage shown = testsupport::SaveScreenshot(&panel, "online_users_many");
    const QImage expected = testsupport::SaveScreenshot(&reference, "online_users_index_widgets");
    EXPECT_EQ(shown, expected);
    for (int row = 0; row < model.rowCount(); ++row)
    {
        QWidget* placed = reference.View()->indexWidget(model.index(row, 0));
        if (UserInfoOnlineWidget* widget = panel.Model()->RowWidget(row))
            EXPECT_EQ(widget->geometry(), placed->geometry()) << row;
    }
    reference.View()->setModel(nullptr);
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);
}

// The row menu acts on the user it was opened for, whatever the row shows
// by the time an entry is chosen.
TEST(UserListTest, MenuKeepsItsUserWhenTheListChangesUnderIt)
{
    testsupport::GuiApp();
    std::vector<std::string> calls;
    UserInfoOnlineWidget::SetLinks(RecordingLinks(&calls, [] { return true; }));
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.show();
    const UserInfoWrapperPtr_t viewer = MakeUser(900002, "Viewer", 30);
    panel.ProcessUpdateUserList({viewer, MakeUser(900003, "Other", 2)});
    UserInfoOnlineWidget* row = panel.Model()->RowWidget(0);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->OffersMenu());
    QPointer<QMenu> menu(row->BuildMenu());
    // The viewer leaves, and a new list comes, while the menu is open.
    panel.ProcessUserLeave(viewer);
    panel.ProcessUpdateUserList({MakeUser(900004, "Newcomer", 40)});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(menu.isNull()) << "the menu went with its row";
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(calls, std::vector<std::string>({"ban 900002 Viewer", "kick 900002 Viewer"}));
    delete menu.data();
    UserInfoOnlineWidget::SetLinks(UserRowLinks::Program());
}

TEST(UserListTest, PanelsFollowTheirEvents)
{
    testsupport::GuiApp();
    UserInfoOnlinePanel online;
    online.resize(234, 598);
    online.show();
    UserRankPanel rank;
    auto a = MakeUser(1, "amy", 2);
    // Joins and leaves before the first list change nothing.
    online.ProcessUserJoin(a);
    online.ProcessUserLeave(a);
    EXPECT_EQ(online.Model(), nullptr);

    testsupport::RaiseOnOtherThread([&] {
        N::UpdateUserListNotifyManager().Notify({MakeUser(2, "Bob", 1), a});
        N::UserRankListNotifyManager().Notify({MakeUser(7, "x", 0), MakeUser(8, "y", 0)});
    });
    ASSERT_TRUE(PumpUntil([&] { return online.Model() && rank.Model(); }));
    EXPECT_EQ(online.View()->model(), online.Model());
    EXPECT_EQ(Ids(online.Model()->Users()), std::vector<int>({1, 2}));
    EXPECT_EQ(Ids(rank.Model()->Users()), std::vector<int>({8, 7}));

    N::UserJoinNotifyManager().Notify(MakeUser(3, "cat", 9));
    N::UserLeaveNotifyManager().Notify(a);
    EXPECT_EQ(Ids(online.Model()->Users()), std::vector<int>({3, 2}));
    EXPECT_EQ(ExpectRowWidgets(online.View(), *online.Model()), 2);

    // A new list replaces the model and its rows.
    QPointer<UserInfoOnlineModel> old(online.Model());
    online.ProcessUpdateUserList({MakeUser(4, "dan", 0)});
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(Ids(online.Model()->Users()), std::vector<int>({4}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ExpectRowWidgets(online.View(), *online.Model()), 1);
}

TEST(UserListTest, RowContents)
{
    testsupport::GuiApp();
    DataNS::CUserInfoWrapper::SetSingerIdProvider([] { return 100001; });
    struct Case
    {
        const char* what;
        chattest::UserSpec spec;
        bool level, badge;
    };
    chattest::UserSpec plain;
    plain.name = "Plain";
    plain.iconUrl = "n|http://127.0.0.1:1/avatar/user/1.png";
    chattest::UserSpec full = plain;
    full.name = "Full <b>";
    full.level = 9;
    full.badgeTitle = "Fanclub";
    full.badgeLevel = 3;
    full.badgeSinger = 100001;
    chattest::UserSpec otherSinger = full;
    otherSinger.badgeSinger = 100002;
    otherSinger.iconUrl = "o|http://127.0.0.1:1/x.png";
    const Case cases[] = {{"plain", plain, false, false}, {"full", full, true, true}, {"badge of another singer", otherSinger, true, false}};
    for (const Case& c : cases)
    {
        UserInfoOnlineWidget row(MakeUser(c.spec), nullptr);
        EXPECT_EQ(Child<QLabel>(&row, "nameLabel")->text().toStdString(), c.spec.name) << c.what;
        EXPECT_EQ(Child<QLabel>(&row, "nameLabel")->textFormat(), Qt::PlainText);
        EXPECT_EQ(!Child<QLabel>(&row, "spendLevel")->isHidden(), c.level) << c.what;
        EXPECT_EQ(!Child<QLabel>(&row, "family")->isHidden(), c.badge) << c.what;
        EXPECT_TRUE(Child<QLabel>(&row, "bubbleLabel")->isHidden()) << c.what;
        // The default avatar, at once and without a request for "n|" and "o|".
        const QPixmap avatar = Child<QLabel>(&row, "avatarLabel")->pixmap(Qt::ReturnByValue);
        EXPECT_EQ(avatar.size(), QSize(42, 42)) << c.what;
    }
    DataNS::CUserInfoWrapper::SetSingerIdProvider(nullptr);

    // Badge: levels past 4 use the first picture, the title is cut after six
    // characters (not bytes).
    const QImage seven = UserInfoOnlineWidget::BadgePicture("Stars", 7).toImage();
    EXPECT_EQ(seven, UserInfoOnlineWidget::BadgePicture("Stars", 1).toImage());
    EXPECT_NE(seven, UserInfoOnlineWidget::BadgePicture("Stars", 2).toImage());
    EXPECT_EQ(UserInfoOnlineWidget::BadgePicture("ABCDEFGHIJ", 1).toImage(),
              UserInfoOnlineWidget::BadgePicture("ABCDEF", 1).toImage());
    EXPECT_NE(UserInfoOnlineWidget::BadgePicture("ABCDEF", 1).toImage(),
              UserInfoOnlineWidget::BadgePicture("ABCDE", 1).toImage());
    EXPECT_EQ(UserInfoOnlineWidget::BadgePicture("ดาวรุ่งพุ่งแรง", 2).toImage(),
              UserInfoOnlineWidget::BadgePicture("ดาวรุ่ง", 2).toImage().copy());
    EXPECT_NE(UserInfoOnlineWidget::BadgePicture("ดาวรุ่ง", 2).toImage(),
              UserInfoOnlineWidget::BadgePicture("ดาวรุ", 2).toImage());
}

TEST(UserListTest, MenuOnlyForOtherChannelUsersWhileLive)
{
    testsupport::GuiApp();
    bool live = true;
    std::vector<std::string> calls;
    UserInfoOnlineWidget::SetLinks(RecordingLinks(&calls, [&] { return live; }));

    auto rankEntry = std::make_shared<DataNS::CUserInfoWrapper>();
    rankEntry->SetUserId(900002);
    struct Case
    {
        const char* what;
        UserInfoWrapperPtr_t user;
        bool live;
        bool menu;
    } cases[] = {
        {"viewer while live", MakeUser(900002, "Viewer", 3), true, true},
        {"own row", MakeUser(100001, "Me", 3), true, false},
        {"watching another channel", MakeUser(900002, "Viewer", 3), false, false},
        {"rank row", rankEntry, true, false},
    };
    for (const Case& c : cases)
    {
        live = c.live;
        UserInfoOnlineWidget row(c.user, nullptr);
        EXPECT_EQ(row.OffersMenu(), c.menu) << c.what;
        EXPECT_EQ(row.contextMenuPolicy(), Qt::CustomContextMenu);
    }

    live = true;
    UserInfoOnlineWidget row(MakeUser(900002, "Viewer", 3), nullptr);
    std::unique_ptr<QMenu> menu(row.BuildMenu());
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_TRUE(menu->windowFlags() & Qt::FramelessWindowHint);
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(calls, std::vector<std::string>({"ban 900002 Viewer", "kick 900002 Viewer"}));
    UserInfoOnlineWidget::SetLinks(UserRowLinks::Program());
}

class UserListLabTest : public chattest::ChatLabTest
{
};

TEST_F(UserListLabTest, JoinsAndLeavesFromTheAudience)
{
    ManagerNS::CChannelManager* m = ManagerNS::CChannelManager::Instance();
    UserInfoOnlinePanel panel;
    panel.resize(234, 598);
    panel.show();
    // A fresh user list comes with the rejoin after a dropped connection.
    restest::Lab().Control("POST", "/control/drop", R"({"server":"channel","connection":0})");
    ASSERT_TRUE(PumpUntil([&] { return panel.Model() && panel.Model()->rowCount() >= 6; }));
    ASSERT_TRUE(PumpUntil([&] { return m->IsConnected() && m->IsInMyChannel(); }));
    const size_t before = panel.Model()->Users().size();
    EXPECT_EQ(before, m->GetOnlineUserCount());

    QuietAudience(7);
    ASSERT_TRUE(PumpUntil([&] { return panel.Model()->Users().size() == before + 2; }));
    QuietAudience(5);
    ASSERT_TRUE(PumpUntil([&] { return panel.Model()->Users().size() == before; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The panel shows the manager's users, in display order, each in its own row.
    for (const auto& user : panel.Model()->Users())
        EXPECT_EQ(m->GetOnlineUser(user->GetUserId()), user) << user->GetUserId();
    UserInfoWrapperPtrList_t sorted = panel.Model()->Users();
    UserInfoOnlineModel::Sort(sorted);
    EXPECT_EQ(sorted, panel.Model()->Users());
    EXPECT_EQ(ExpectRowWidgets(panel.View(), *panel.Model()), static_cast<int>(before));

    // While live the menu is there for a viewer, never for the own row.
    for (int row = 0; row < panel.Model()->rowCount(); ++row)
    {
        UserInfoOnlineWidget* widget = panel.Model()->RowWidget(row);
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->OffersMenu(), widget->User()->GetUserId() != chattest::kSinger);
    }
    testsupport::SaveScreenshot(&panel, "online_users");
}

TEST_F(UserListLabTest, TopSpendersFromTheRankingService)
{
    UserRankPanel panel;
    panel.resize(234, 598);
    panel.show();
    // What the ranking service says, asked here apart from the client.
    const std::string base = restest::Lab().Entry("ranking");
    httplib::Client ranking(base);
    auto reply = ranking.Get("/spendrank/djdaily?singer=" + std::to_string(chattest::kSinger));
    ASSERT_TRUE(reply && reply->status == 200);
    rapidjson::Document doc;
    doc.Parse(reply->body.c_str());
    std::set<int> expected;
    for (const auto& rank : doc["ranks"].GetArray())
        expected.insert(rank["uid"].GetInt());
    ASSERT_GE(expected.size(), 2u) << reply->body;

    ManagerNS::AuthHttpAPI::GetDJTopSpender(chattest::kSinger);
    ASSERT_TRUE(PumpUntil([&] { return panel.Model() != nullptr; }));
    const UserInfoWrapperPtrList_t& users = panel.Model()->Users();
    std::set<int> ids;
    for (const auto& u : users)
    {
        ids.insert(u->GetUserId());
        EXPECT_FALSE(u->IsChannelUser());
    }
    EXPECT_EQ(ids, expected);
    // Names in descending order: the entries carry no level.
    std::vector<std::string> names = Names(users);
    EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend())) << names.front();
    EXPECT_EQ(ExpectRowWidgets(panel.View(), *panel.Model()), panel.Model()->rowCount());
    for (int row = 0; row < panel.Model()->rowCount(); ++row)
        EXPECT_FALSE(panel.Model()->RowWidget(row)->OffersMenu());
    testsupport::SaveScreenshot(&panel, "top_spenders");
}

TEST_F(UserListLabTest, AnAvatarInTheCacheShowsAtOnce)
{
    // A red square where the avatar of "b|cached-avatar-5" is kept.
    const QString path = QString::fromStdWString(PathNS::CPathManager::GetResourcePath(14, "cached-avatar-5"));
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(path, "PNG"));
    chattest::UserSpec spec;
    spec.id = 900010;
    spec.iconUrl = "b|cached-avatar-5";
    UserInfoOnlineWidget row(MakeUser(spec), nullptr);
    const QImage shown = Child<QLabel>(&row, "avatarLabel")->pixmap(Qt::ReturnByValue).toImage();
    ASSERT_FALSE(shown.isNull());
    // Round: red in the middle, clear in the corner.
    EXPECT_EQ(shown.pixelColor(shown.width() / 2, shown.height() / 2), QColor(Qt::red));
    EXPECT_EQ(shown.pixelColor(0, 0).alpha(), 0);
    QFile::remove(path);
}

TEST_F(UserListLabTest, ARowDestroyedBeforeItsPicturesArrive)
{
    chattest::UserSpec spec;
    spec.id = 900009;
    spec.name = "gone";
    spec.bubble = 77;
    spec.iconUrl = "b|missing-avatar-77";
    // Both rows ask for the same pictures; the first is gone before they come,
    // so its answers (made first) must find nothing to touch.
    auto* first = new UserInfoOnlineWidget(MakeUser(spec), nullptr);
    delete first;
    UserInfoOnlineWidget second(MakeUser(spec), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return !Child<QLabel>(&second, "bubbleLabel")->isHidden(); }));
    EXPECT_FALSE(Child<QLabel>(&second, "bubbleLabel")->pixmap(Qt::ReturnByValue).isNull());
    // The avatar the store does not have leaves the default picture.
    EXPECT_EQ(Child<QLabel>(&second, "avatarLabel")->pixmap(Qt::ReturnByValue).size(), QSize(42, 42));
}

TEST_F(UserListLabTest, KickFromTheMenuGoesThroughItsConfirmation)
{
    UserInfoOnlineWidget::SetLinks(UserRowLinks::Program());
    const UserInfoWrapperPtr_t viewer = ManagerNS::CChannelManager::Instance()->GetOnlineUser(900003);
    ASSERT_TRUE(viewer);
    UserInfoOnlineWidget row(viewer, nullptr);
    ASSERT_TRUE(row.OffersMenu());
    std::unique_ptr<QMenu> menu(row.BuildMenu());
    const QString name = QString::fromStdString(viewer->GetDisplayName());
    bool named = false;
    // The confirmation names the user from the list, then sends on OK.
    testsupport::AnswerNextModal([&](QWidget* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            named = named || label->text().contains(name);
        testsupport::ClickChild(box, "okButton");
    });
    menu->actions()[1]->trigger();
    EXPECT_TRUE(named);
    ASSERT_TRUE(PumpUntil([] { return !ChannelFrames(131).empty(); }));
    EXPECT_EQ(ChannelFrames(131)[0]["UserId"].GetInt(), 900003);
    ASSERT_TRUE(PumpUntil([] { return !ManagerNS::CChannelManager::Instance()->GetOnlineUser(900003); }));

    // Cancel sends nothing.
    restest::ClearLab();
    const UserInfoWrapperPtr_t other = ManagerNS::CChannelManager::Instance()->GetOnlineUser(900002);
    ASSERT_TRUE(other);
    UserInfoOnlineWidget second(other, nullptr);
    std::unique_ptr<QMenu> secondMenu(second.BuildMenu());
    testsupport::AnswerNextModal([](QWidget* box) { testsupport::ClickChild(box, "cancelButton"); });
    secondMenu->actions()[0]->trigger();
    testsupport::PumpFor(std::chrono::milliseconds(300));  // a negative check: nothing may arrive
    EXPECT_TRUE(ChannelFrames(130).empty());
}
