#pragma once
// The chat column of the broadcast page: the history on top, a one-box input
// and a Send button below. It shows what the channel manager lets through
// (chat lines of known users, flowers, system messages), empties itself when a
// channel is joined, and sends what the broadcaster types as one public chat
// line. Its own line shows only when the channel server sends it back.
#include <QWidget>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/logic/data/MultiFormatChatMessage.h"

namespace Ui
{
class ChatPanel;
}
class ZVTextEdit;
class QTextEdit;

class ChatPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ChatPanel(QWidget* parent = nullptr);
    ~ChatPanel() override;

    ZVTextEdit* History() const;
    QTextEdit* Input() const;

    // True when a chat line of these bytes fits in one frame of the channel
    // connection (both copies of the line and its length included).
    static bool FitsInOneFrame(const std::vector<char>& message);

public slots:
    void ProcessPublicChat(chatDataWrapperPtr_t pChat);
    void ProcessSendFlower(UserInfoWrapperPtr_t pUser, int quantity);
    void ProcessSystemMessage(string_t msg);
    void ProcessJoinChannel();
    void on_sendChatButton_clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    NotifyNS::CPublicChatNotify<ChatPanel> m_publicChat{this};
    NotifyNS::CSendFlowerNotify<ChatPanel> m_sendFlower{this};
    NotifyNS::CSystemMessageNotify<ChatPanel> m_systemMessage{this};
    NotifyNS::CJoinChannelNotify<ChatPanel> m_joinChannel{this};
    Ui::ChatPanel* ui;
    CMultiFormatChatMessage m_composer;
};
