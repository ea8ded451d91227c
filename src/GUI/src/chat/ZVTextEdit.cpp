#include "src/GUI/src/chat/ZVTextEdit.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QTextDocument>
#include <cstring>
#include <memory>
#include <utility>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/app/helper/TimeHelper.h"
#include "src/logic/data/ChatDataWrapper.h"
#include "src/logic/data/MultiFormatChatMessage.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "src/logic/res/ResManager.h"

namespace
{
const char kEmoticonList[] = ":/files/files/eicon_list.txt";
const char kEmoticonFolder[] = ":/eicon/eicon/";
const char kFlowerPicture[] = ":/style/style/flower.png";
const char kFlowerName[] = "gift_flower";
const char kSpendLevelName[] = "eicon_spendlevel";
// Resource type of a chat-bubble picture.
const int kBubbleResource = 17;

const QSize kBubbleSize(16, 16);

QImage Blank(QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

const QColor kGrey(0x80, 0x80, 0x80);
const QColor kBlack(0, 0, 0);
const QColor kSystemBlue(0x00, 0xaf, 0xea);

ZVTextEdit::Piece Picture(const QString& name) { return ZVTextEdit::Piece{true, name, QColor()}; }
ZVTextEdit::Piece Text(const QString& text, const QColor& color) { return ZVTextEdit::Piece{false, text, color}; }
}  // namespace

ZVTextEdit::ZVTextEdit(QWidget* parent) : QTextEdit(parent)
{
    __LoadResource();
    m_pass.setSingleShot(true);
    connect(&m_pass, &QTimer::timeout, this, &ZVTextEdit::__LayOutWaiting);
    document()->setMaximumBlockCount(kMaxBlockCount);
    // Nothing here is edited by hand: an undo history would only grow.
    document()->setUndoRedoEnabled(false);
}

bool ZVTextEdit::IsBubbleName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("\\Abubble[0-9]{1,20}\\z"));
    return pattern.match(name).hasMatch();
}

ZVTextEdit::Line ZVTextEdit::BuildSenderPrefix(const DataNS::CUserInfoWrapper& user) const
{
    Line line;
    const int level = user.GetSpendLevel();
    if (level != 0)
        line.push_back(Picture(QLatin1String(kSpendLevelName) + QString::number(level)));
    uint64_t bubble = 0;
    if (user.GetBubbleId(bubble))
        line.push_back(Picture(QStringLiteral("bubble") + QString::number(bubble)));
    line.push_back(Text(QStringLiteral(" ") + QString::fromStdString(user.GetDisplayName()) + QStringLiteral(" "), kGrey));
    line.push_back(Text(QStringLiteral("(") + QString::fromStdWString(UTILITY::GetNow()) + QStringLiteral("):"), kBlack));
    return line;
}

ZVTextEdit::Line ZVTextEdit::RenderMessage(const std::vector<char>& bytes) const
{
    Line line;
    CMultiFormatChatMessage message;
    if (message.Parse(bytes) && message.GetItemCount() > 0)
    {
        for (int i = 0; i < message.GetItemCount(); ++i)
        {
            std::string format;
            std::string content;
            message.GetItem(i, format, content);
            if (format == "eicon" || format == "emsp")
            {
                // Only pictures of the pack's list; any other name would make the
                // document look for it elsewhere.
                const QString key = QString::fromStdString(content);
                if (m_emoticonKeys.contains(key))
                    line.push_back(Picture(key));
            }
            else
            {
                line.push_back(Text(QString::fromStdString(content), kBlack));
            }
        }
        return line;
    }
    // Not a chat list: the bytes as text, up to the first zero byte.
    const char* data = bytes.data();
    const size_t length = bytes.empty() ? 0 : strnlen(data, bytes.size());
    line.push_back(Text(QString::fromUtf8(data, static_cast<int>(length)) + QStringLiteral(" "), kBlack));
    return line;
}

void ZVTextEdit::__AppendLine(Line line)
{
    m_waiting.push_back(std::move(line));
    // A line takes two blocks: lines older than the newest half of the bound
    // would be dropped in the same change that adds them.
    while (m_waiting.size() > static_cast<size_t>(kMaxBlockCount / 2)) m_waiting.pop_front();
    __PostPass(kPassMs);
}

void ZVTextEdit::__PostPass(int delayMs)
{
    if (!m_pass.isActive())
        m_pass.start(delayMs);
}

void ZVTextEdit::__LayOutWaiting()
{
    // The view follows the end when it was showing it.
    QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    if (m_linesSinceRebuild >= kRebuildEvery)
    {
        // A pass of its own: the fresh document lays out every kept line again.
        __Rebuild();
    }
    else if (!m_waiting.empty())
    {
        QTextCursor cursor(document());
        // One edit block: the document is laid out once for all of them.
        cursor.beginEditBlock();
        cursor.movePosition(QTextCursor::End);
        int laid = 0;
        for (; laid < kLinesPerPass && !m_waiting.empty(); ++laid)
        {
            __Insert(cursor, m_waiting.front());
            m_waiting.pop_front();
        }
        cursor.endEditBlock();
        m_linesSinceRebuild += laid;
    }
    __KeepShapes();
    if (atEnd)
        bar->setValue(bar->maximum());
    // What is left over is no newer than this pass: the next one comes at once.
    if (!m_waiting.empty() || m_linesSinceRebuild >= kRebuildEvery)
        __PostPass(0);
}

void ZVTextEdit::__Insert(QTextCursor& cursor, const Line& line)
{
    // A plain line break (an empty block), then the line as a paragraph of its own.
    cursor.insertText(QStringLiteral("\n"));
    cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    for (const Piece& piece : line)
    {
        if (piece.image)
        {
            QTextImageFormat format;
            format.setName(piece.content);
            cursor.insertImage(format);
        }
        else
        {
            QTextCharFormat format;
            format.setForeground(piece.color);
            cursor.insertText(piece.content, format);
        }
    }
}

void ZVTextEdit::__KeepShapes()
{
    // A line's layout drops its shaped text after every drawing unless it is
    // told to keep it, and the history draws every line in sight at each pass
    // (the lines all move up when one comes): shaping them again was about
    // a third of its painting. New lines are at the end; the first line found
    // keeping its shapes has all before it keeping theirs.
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous())
    {
        QTextLayout* layout = block.layout();
        if (layout == nullptr || layout->cacheEnabled())
            break;
        layout->setCacheEnabled(true);
    }
}

void ZVTextEdit::__Rebuild()
{
    // Every picture a line shows adds a format to the document that stays when
    // the line is dropped, so a busy chat would grow without end. The lines
    // that are left go into a fresh document every so often.
    m_linesSinceRebuild = 0;
    const int position = verticalScrollBar()->value();
    const QTextDocumentFragment kept(document());
    // The pictures read at the last load are put back as they are: reading and
    // decoding them again would hold up the chat for a noticeable moment.
    clear();
    __AddResources();
    QTextCursor cursor(document());
    cursor.insertFragment(kept);
    verticalScrollBar()->setValue(position);
}

void ZVTextEdit::AppendPublicChat(chatDataWrapperPtr_t chat)
{
    if (!chat)
        return;
    UserInfoWrapperPtr_t sender = chat->GetSender();
    if (!sender)
        return;
    std::vector<char> bytes;
    chat->CopyMessageBytes(bytes);
    Line line = BuildSenderPrefix(*sender);
    const Line body = RenderMessage(bytes);
    line.insert(line.end(), body.begin(), body.end());
    __AppendLine(std::move(line));
}

void ZVTextEdit::AppendFlower(UserInfoWrapperPtr_t user, int quantity)
{
    if (!user)
        return;
    Line line = BuildSenderPrefix(*user);
    // The server's quantity has no bound: a picture per unit would hold the
    // chat for seconds and fill memory, so a large one shows its count.
    for (int i = 0; i < qMin(quantity, kMaxFlowerPictures); ++i)
        line.push_back(Picture(QLatin1String(kFlowerName)));
    if (quantity > kMaxFlowerPictures)
        line.push_back(Text(QStringLiteral("x") + QString::number(quantity), kBlack));
    __AppendLine(std::move(line));
}

void ZVTextEdit::AppendSystemMessage(string_t message)
{
    __AppendLine({Text(QStringLiteral("[") + TextNS::trans("SYSTEM MESSAGE") + QStringLiteral("]") +
                           QString::fromStdString(message),
                       kSystemBlue),
                  Text(QStringLiteral(" "), kBlack)});
}

void ZVTextEdit::ClearHistory()
{
    // Lines from before the clear never show after it.
    m_waiting.clear();
    clear();
    __LoadResource();
}

void ZVTextEdit::__LoadResource()
{
    QFile file(QString::fromLatin1(kEmoticonList));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "unable to open eicon file");
        return;
    }
    const QJsonArray list = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("eicon")).toArray();
    LOG_WRITE(LOG_LEVEL_INFO, "eicon file size=%d", static_cast<int>(list.size()));
    m_emoticonKeys.clear();
    m_resources.clear();
    for (const QJsonValue& entry : list)
    {
        const QString key = entry.toObject().value(QStringLiteral("md5")).toString();
        const QString fileName = entry.toObject().value(QStringLiteral("filename")).toString();
        if (key.isEmpty())
            continue;
        m_resources.push_back({QUrl(key), QImage(QString::fromLatin1(kEmoticonFolder) + fileName)});
        m_emoticonKeys.insert(key);
    }
    for (int level = 1; level <= DataNS::CUserInfoWrapper::kMaxSpendLevel; ++level)
        m_resources.push_back(
            {QUrl(QLatin1String(kSpendLevelName) + QString::number(level)), GetSpendLevelIcon(level)});
    m_resources.push_back({QUrl(QLatin1String(kFlowerName)), LoadImageFile(QString::fromLatin1(kFlowerPicture))});
    __AddResources();
}

void ZVTextEdit::__AddResources()
{
    QTextDocument* doc = document();
    for (const auto& resource : m_resources)
        doc->addResource(QTextDocument::ImageResource, resource.first, resource.second);
}

QVariant ZVTextEdit::loadResource(int type, const QUrl& name)
{
    const QString text = name.toString();
    LOG_WRITE(LOG_LEVEL_DEBUG, "load resource=%s", text.toUtf8().constData());
    // Everything we show is registered up front except bubbles. An empty answer
    // would make the document read the name as a local file, so the answer is
    // always a picture: a blank one for anything we do not know.
    if (type != QTextDocument::ImageResource || !IsBubbleName(text))
        return QVariant(Blank(QSize(1, 1)));

    LOG_WRITE(LOG_LEVEL_DEBUG, "req avatar bubble=%s", text.toUtf8().constData());
    // A picture already in the cache answers inside the call; the slot hands it
    // back so the document needs no second look.
    struct Answer
    {
        bool inCall = true;
        QImage image;
    };
    auto answer = std::make_shared<Answer>();
    QPointer<ZVTextEdit> self(this);
    const bool ready = ManagerNS::CResManager::Instance()->RequestResource(
        kBubbleResource, text.toStdString(),
        [self, text, answer](CDownloadReq request) {
            if (self && request.bSuccess)
                answer->image = self->__OnImageDownloaded(request, text, !answer->inCall);
        },
        false);
    answer->inCall = false;
    if (ready && !answer->image.isNull())
        return QVariant(answer->image);
    // Until the picture arrives the line keeps its place blank.
    return QVariant(Blank(kBubbleSize));
}

QImage ZVTextEdit::__OnImageDownloaded(const CDownloadReq& request, const QString& name, bool relayout)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "download resource=%ls completed", request.GetFilePath().c_str());
    QImage image = LoadImageFile(QString::fromStdWString(request.GetFilePath()));
    // A bubble sits in the line like the level badge: no taller than the text.
    if (image.height() > kBubbleSize.height())
        image = image.scaledToHeight(kBubbleSize.height(), Qt::SmoothTransformation);
    if (!image.isNull())
    {
        document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
        // A picture that arrives later: the lines were laid out without it.
        if (relayout)
            document()->markContentsDirty(0, document()->characterCount());
    }
    return image;
}
