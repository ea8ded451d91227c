/*
 * Shows the hot channel grid. Every channel-list notification rebuilds a ChannelInfoModel from the
 * channel manager's current list and sets it on the view. A clicked tile reaches
 * ChannelButtonWidgetClicked, which watches after a login check or shows the web login.
 */
#include "src/GUI/src/home/ChannelListForm.h"

#include <QListView>
#include <QPointer>

#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/home/ChannelInfoModel.h"
#include "src/GUI/src/weblogin/WebLoginHost.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/res/UiText.h"
#include "src/logic/channel/ChannelManager.h"
#include "src/logic/main/LoginManager.h"
#include "src/logic/main/StartupSetting.h"
#include "src/logic/network/AppTaskManager.h"
#include "ui_ChannelListForm.h"

ChannelListForm::ChannelListForm(QWidget* parent) : QWidget(parent), ui(new Ui::ChannelListForm)
{
    ui->setupUi(this);
    m_view = ui->channelPageList;
    m_view->setFlow(QListView::LeftToRight);
    m_view->setWrapping(true);
    m_view->setUniformItemSizes(true);
    // A wrapping left-to-right grid of fixed 222-pixel cells that lays its items out again when
    // the view is resized.
    m_view->setGridSize(QSize(222, 222));
    m_view->setMovement(QListView::Static);
    m_view->setResizeMode(QListView::Adjust);
    m_view->scrollToTop();
    m_view->setVisible(true);
}

ChannelListForm::~ChannelListForm()
{
    // The view goes with the form's children; its model and tiles first.
    m_view->setModel(nullptr);
    m_model.reset();
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "ChannelListForm dtor");
}

void ChannelListForm::ProcessUpdateChannelList()
{
    NOTIFY_REPOST_TO_GUI(UpdateChannelList);
    RefreshHotChannelList();
}

void ChannelListForm::RefreshHotChannelList()
{
    if (!NotifyNS::IsGuiThread())
    {
        // Called from another thread, it re-queues itself by name onto the form's thread and
        // returns.
        QMetaObject::invokeMethod(this, "RefreshHotChannelList", Qt::QueuedConnection);
        return;
    }
    std::vector<channelInfoWrapperPtr_t> channels;
    ManagerNS::CChannelManager::Instance()->GetChannelList(channels);
    // The form receives every tile's clicks.
    auto model = std::make_shared<ChannelInfoModel>(channels, m_view, this);
    // The view lets go of the old model (and its tiles) before it is destroyed.
    m_view->setModel(model.get());
    m_model = std::move(model);
}

void ChannelListForm::ChannelButtonWidgetClicked(channelInfoWrapperPtr_t pChannelInfo)
{
    QPointer<ChannelListForm> self(this);
    // watch holds a guarded pointer, so running it after the form is gone does nothing.
    auto watch = [self, pChannelInfo]
    {
        if (self)
            self->__Watch(pChannelInfo);
    };
    // On true, watch runs at once; otherwise the web login is shown.
    if (ManagerNS::CLoginManager::Instance()->CheckLogin(watch))
        watch();
    else
        WebLoginNS::ShowWebLogin();
}

void ChannelListForm::__Watch(channelInfoWrapperPtr_t channel)
{
    // Only lab-test or debug startups join the channel, through the task manager's UICall; all
    // others get a not-supported message.
    if (AppStartupSetting().bLabTest || AppStartupSetting().IsDebug())
    {
        AppTaskManager().UICall([channel] { ManagerNS::CChannelManager::Instance()->JoinChannel_0(channel); });
        return;
    }
    ShowMessageBox(this, QString(), TextNS::trans("Watching live show is not supported in this version"), 1);
}
