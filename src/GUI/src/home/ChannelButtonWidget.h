#pragma once
// One tile of the channel grid: the channel's cover, a live badge, its title
// and its viewer count. A left click (Control alone held does not count)
// reports the channel; hovering draws a yellow frame.
#include <QString>
#include <QWidget>

#include "brannic/download/DownloadTask.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class ChannelButtonWidget;
}

class ChannelButtonWidget : public QWidget
{
    Q_OBJECT
public:
    ChannelButtonWidget(channelInfoWrapperPtr_t channel, QWidget* parent = nullptr);
    ~ChannelButtonWidget() override;

    const channelInfoWrapperPtr_t& Channel() const { return m_channel; }
    // For the window tests: whether the cover picture is shown.
    bool HasCover() const;

signals:
    void ChannelButtonWidgetClicked(channelInfoWrapperPtr_t channel);

public slots:
    void __OnUpdateImage2(ORLUTIL::CDownloadTask task);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QString m_state = "normal";
    Ui::ChannelButtonWidget* ui;
    channelInfoWrapperPtr_t m_channel;
};
