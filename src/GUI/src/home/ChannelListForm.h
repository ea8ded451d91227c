#pragma once
// The home page's lobby of live channels ("Hot Channel") as a grid of tiles in
// the order the service lists them. The grid is rebuilt from the channel
// manager's lobby list when that list arrives and when the "Hot" button is
// pressed. A click on a tile asks for a sign-in when nobody is signed in and
// then opens the channel for watching, which only lab-test and debug runs
// allow.
#include <QWidget>
#include <memory>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/DataWrapperFwd.h"

class ChannelInfoModel;
class QListView;

namespace Ui
{
class ChannelListForm;
}

class ChannelListForm : public QWidget
{
    Q_OBJECT
public:
    explicit ChannelListForm(QWidget* parent = nullptr);
    ~ChannelListForm() override;

    // For the window tests.
    QListView* ListView() const { return m_view; }

public slots:
    void RefreshHotChannelList();
    void ChannelButtonWidgetClicked(channelInfoWrapperPtr_t pChannelInfo);
    void ProcessUpdateChannelList();

private:
    void __Watch(channelInfoWrapperPtr_t channel);

    Ui::ChannelListForm* ui;
    std::shared_ptr<ChannelInfoModel> m_model;
    QListView* m_view = nullptr;
    // Last, so it connects once everything above exists and is cut first.
    NotifyNS::CUpdateChannelListNotify<ChannelListForm> m_updateChannelList{this};
};
