#include "src/GUI/src/chat/ChatPanel.h"

#include <QColor>
#include <QKeyEvent>
#include <QScrollBar>

#include "ZVLChannelC2SProtocol.pb.h"
#include "src/GUI/src/chat/ZVTextEdit.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/widgets/OpaqueViewport.h"
#include "src/logic/network/Packet.h"
#include "src/logic/network/ZVChannelTcpAction.h"
#include "ui_ChatPanel.h"

ChatPanel::ChatPanel(QWidget* parent) : QWidget(parent), ui(new Ui::ChatPanel)
{
    ui->setupUi(this);
    ui->chatHistory->setReadOnly(true);
    // The history repaints with every line it lays out: over the panel's own
    // white it paints that white itself, and nothing under it paints again.
    // Its scroll bar moves with nearly every line too, and the panel's white
    // shows at its sides.
    PaintViewportOpaquely(ui->chatHistory, QColor(255, 255, 255));
    PaintOpaquely(ui->chatHistory->verticalScrollBar(), QColor(255, 255, 255));
    ui->textInput->installEventFilter(this);
}

ChatPanel::~ChatPanel()
{
    delete ui;
}

ZVTextEdit* ChatPanel::History() const
{
    return ui->chatHistory;
}

QTextEdit* ChatPanel::Input() const
{
    return ui->textInput;
}

void ChatPanel::ProcessPublicChat(chatDataWrapperPtr_t pChat)
{
    NOTIFY_REPOST_TO_GUI(PublicChat, pChat);
    ui->chatHistory->AppendPublicChat(pChat);
}

void ChatPanel::ProcessSendFlower(UserInfoWrapperPtr_t pUser, int quantity)
{
    NOTIFY_REPOST_TO_GUI(SendFlower, pUser, quantity);
    ui->chatHistory->AppendFlower(pUser, quantity);
}

void ChatPanel::ProcessSystemMessage(string_t msg)
{
    NOTIFY_REPOST_TO_GUI(SystemMessage, msg);
    ui->chatHistory->AppendSystemMessage(msg);
}

void ChatPanel::ProcessJoinChannel()
{
    NOTIFY_REPOST_TO_GUI(JoinChannel);
    ui->chatHistory->ClearHistory();
}

bool ChatPanel::FitsInOneFrame(const std::vector<char>& message)
{
    // The request carries the line twice; its size is known without writing it.
    ZVLChn::C2S::PublicChat request;
    request.set_message(message.data(), message.size());
    request.set_xrwmessage(message.data(), message.size());
    request.set_messagelen(static_cast<uint32_t>(GetChatDisplayLength(message)));
    return NetNS::CPacket::Fits(&request);
}

void ChatPanel::on_sendChatButton_clicked()
{
    const std::wstring text = ui->textInput->toPlainText().toStdWString();
    if (text.empty())
        return;
    std::vector<char> message;
    m_composer.AppendText(text);
    m_composer.Serialize(message, true);
    m_composer.Clear();
    if (!FitsInOneFrame(message))
    {
        // The channel server would drop the connection for it: keep the text so
        // the broadcaster can shorten it.
        LOG_WRITE(LOG_LEVEL_WARNING, "chat line too long, not sent.bytes=%zu", message.size());
        return;
    }
    NetNS::CZVChannelTcpAction::Instance()->PublicChat(message, message);
    ui->textInput->clear();
}

bool ChatPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->textInput && event->type() == QEvent::KeyPress)
    {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter)
        {
            on_sendChatButton_clicked();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
