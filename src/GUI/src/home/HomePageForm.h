#pragma once
// The first page of the main window: the broadcaster panel, the "Hot" button
// and the go-live button on the left; the banner carousel above the lobby's
// channel grid on the right. The page runs the go-live flow: sign-in check,
// the DJ check (queued, the page stays usable), the title and cover photo
// dialog, a "connecting..." box that gives up after 10 s, and the hand-over
// to the channel manager.
#include <QWidget>

class ChannelListForm;
class SingerInfoPanel;
class AdvBannerPanel;

namespace Ui
{
class HomePageForm;
}

class HomePageForm : public QWidget
{
    Q_OBJECT
public:
    // How long the "connecting..." box waits for the stream.
    static const int kConnectingTimeoutMs = 10000;

    explicit HomePageForm(QWidget* parent = nullptr);
    ~HomePageForm() override;

    // For the main window and the window tests.
    ChannelListForm* ChannelList() const { return m_channelList; }
    SingerInfoPanel* SingerPanel() const { return m_singerPanel; }
    AdvBannerPanel* BannerPanel() const;
    // The address the not-a-DJ answer opens in the system browser.
    static QString DJApplicationUrl();

public slots:
    void on_myChannelButton_clicked();
    void on_liveChannelButton_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void __GoLiveStep();
    void __OnDJStatus(int status);

    Ui::HomePageForm* ui;
    ChannelListForm* m_channelList = nullptr;
    SingerInfoPanel* m_singerPanel = nullptr;
    // A DJ check is on its way: further clicks wait for its answer.
    bool m_djCheckPending = false;
};
