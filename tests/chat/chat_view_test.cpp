// The chat history view: what each kind of line shows, what it never reads as
// HTML, and how many lines it keeps.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include "ChatFixtures.h"
#include "src/GUI/src/chat/ZVTextEdit.h"
#include "src/GUI/src/res/UiText.h"
#include "support/WindowTestKit.h"

namespace
{
const char kSmile[] = "ffc2227f9c8af6f40425060e1899881e";
const char kRose[] = "46e5c6fdbbd66a426dadf0a8cf96a4c6";

struct Shown
{
    QString text;
    QStringList images;
    bool bold = false;
    bool italic = false;
};

// The text, image names and emphasis of one block.
Shown Read(const QTextBlock& block)
{
    Shown shown;
    for (auto it = block.begin(); !it.atEnd(); ++it)
    {
        const QTextFragment fragment = it.fragment();
        // Equal pictures side by side share one fragment, one character each.
        if (fragment.charFormat().isImageFormat())
            for (int i = 0; i < fragment.length(); ++i)
                shown.images << fragment.charFormat().toImageFormat().name();
        else
            shown.text += fragment.text();
        shown.bold = shown.bold || fragment.charFormat().fontWeight() > QFont::Normal;
        shown.italic = shown.italic || fragment.charFormat().fontItalic();
    }
    return shown;
}

// Lines reach the document on the event loop's next passes.
void Settle(ZVTextEdit& view) { ASSERT_TRUE(testsupport::PumpUntil([&] { return view.Settled(); })); }

Shown LastLine(ZVTextEdit& view)
{
    Settle(view);
    return Read(view.document()->lastBlock());
}

// The grey name and the time of day that open every user line (the document
// drops the blank that starts a paragraph).
QString Prefix(const QString& name) { return QStringLiteral(" ?%1 \\(\\d\\d:\\d\\d\\):").arg(QRegularExpression::escape(name)); }

bool Registered(ZVTextEdit& view, const QString& name)
{
    const QVariant v = view.document()->resource(QTextDocument::ImageResource, QUrl(name));
    return v.isValid() && !v.value<QImage>().isNull();
}
}  // namespace

TEST(ChatViewTest, LinesAreRenderedWithoutReadingServerTextAsHtml)
{
    testsupport::GuiApp();
    using chattest::Items;
    struct Case
    {
        const char* what;
        chattest::UserSpec sender;
        std::string bytes;
        QString textPattern;  // the whole block's text, as a pattern
        QStringList images;
    };
    chattest::UserSpec plain;
    plain.name = "Somchai";
    chattest::UserSpec tagged = plain;
    tagged.name = "<i>eve</i>";
    chattest::UserSpec rich = plain;
    rich.level = 12;
    rich.bubble = 7;
    chattest::UserSpec over = plain;
    over.level = 57;  // capped at 40
    const std::vector<Case> cases = {
        {"text item", plain, chattest::ChatList({{"text", "hello there"}}), Prefix("Somchai") + "hello there", {}},
        {"tags in a text item", plain,
         chattest::ChatList({{"text", "<b>bold</b><img src='/etc/passwd'> &amp;"}}),
         Prefix("Somchai") + QRegularExpression::escape("<b>bold</b><img src='/etc/passwd'> &amp;"), {}},
        {"tags in the name", tagged, chattest::ChatList({{"text", "hi"}}), Prefix("<i>eve</i>") + "hi", {}},
        {"known emoticon", plain, chattest::ChatList({{"text", "a"}, {"eicon", kSmile}, {"emsp", kRose}}),
         Prefix("Somchai") + "a", {kSmile, kRose}},
        {"unknown key and a file name", plain,
         chattest::ChatList({{"eicon", "0123456789abcdef0123456789abcdef"}, {"emsp", "/etc/hostname"}, {"text", "b"}}),
         Prefix("Somchai") + "b", {}},
        {"level and bubble", rich, chattest::ChatList({{"text", "x"}}), Prefix("Somchai") + "x",
         {"eicon_spendlevel12", "bubble7"}},
        {"level above the pictures", over, chattest::ChatList({{"text", "x"}}), Prefix("Somchai") + "x",
         {"eicon_spendlevel40"}},
        {"plain bytes, not a list", plain, std::string("hi <b>there</b>\0tail", 20),
         Prefix("Somchai") + QRegularExpression::escape("hi <b>there</b> "), {}},
        {"empty list", plain, chattest::ChatList({}), Prefix("Somchai") + " ", {}},
        {"Thai text", plain, chattest::ChatList({{"text", "สวัสดีครับ"}}), Prefix("Somchai") + "สวัสดีครับ", {}},
    };
    for (const Case& c : cases)
    {
        ZVTextEdit view;
        view.AppendPublicChat(chattest::MakeChat(chattest::MakeUser(c.sender), c.bytes));
        const Shown shown = LastLine(view);
        const QRegularExpression pattern("\\A" + c.textPattern + "\\z");
        EXPECT_TRUE(pattern.match(shown.text).hasMatch()) << c.what << ": " << shown.text.toStdString();
        EXPECT_EQ(shown.images, c.images) << c.what;
        EXPECT_FALSE(shown.bold) << c.what;
        EXPECT_FALSE(shown.italic) << c.what;
        for (const QString& image : c.images)
        {
            if (!ZVTextEdit::IsBubbleName(image))
            {
                EXPECT_TRUE(Registered(view, image)) << c.what << ": " << image.toStdString();
            }
        }
    }
}

TEST(ChatViewTest, LinesWithoutSenderShowNothing)
{
    testsupport::GuiApp();
    ZVTextEdit view;
    const int blocks = view.document()->blockCount();
    view.AppendPublicChat(chattest::MakeChat(nullptr, chattest::ChatList({{"text", "ghost"}})));
    view.AppendPublicChat(chatDataWrapperPtr_t());
    view.AppendFlower(nullptr, 2);
    Settle(view);
    EXPECT_EQ(view.document()->blockCount(), blocks);
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
}

TEST(ChatViewTest, FlowerAndSystemLines)
{
    testsupport::GuiApp();
    testsupport::LoadStringTablesOnce();
    ZVTextEdit view;
    chattest::UserSpec spec;
    spec.name = "Nok";
    spec.level = 3;
    view.AppendFlower(chattest::MakeUser(spec), 3);
    Shown flower = LastLine(view);
    EXPECT_TRUE(QRegularExpression("\\A" + Prefix("Nok") + "\\z").match(flower.text).hasMatch()) << flower.text.toStdString();
    EXPECT_EQ(flower.images, QStringList({"eicon_spendlevel3", "gift_flower", "gift_flower", "gift_flower"}));
    EXPECT_TRUE(Registered(view, "gift_flower"));

    view.AppendSystemMessage("server <b>restarts</b> soon");
    Shown system = LastLine(view);
    EXPECT_EQ(system.text, "[" + TextNS::trans("SYSTEM MESSAGE") + "]server <b>restarts</b> soon ");
    EXPECT_TRUE(system.images.isEmpty());
    EXPECT_FALSE(system.bold);
    // The dictionary's Thai text, not the key.
    EXPECT_NE(TextNS::trans("SYSTEM MESSAGE"), "SYSTEM MESSAGE");
}

TEST(ChatViewTest, AFlowerLineDrawsAHandfulAndThenTheCount)
{
    testsupport::GuiApp();
    ZVTextEdit view;
    chattest::UserSpec spec;
    spec.name = "Nok";
    const auto user = chattest::MakeUser(spec);
    const struct
    {
        int quantity;
        int pictures;
        QString count;  // after the prefix
    } cases[] = {
        {0, 0, ""},
        {1, 1, ""},
        {ZVTextEdit::kMaxFlowerPictures, ZVTextEdit::kMaxFlowerPictures, ""},
        {ZVTextEdit::kMaxFlowerPictures + 1, ZVTextEdit::kMaxFlowerPictures,
         "x" + QString::number(ZVTextEdit::kMaxFlowerPictures + 1)},
        {400000, ZVTextEdit::kMaxFlowerPictures, "x400000"},
        // Larger than any picture-per-unit line could ever finish.
        {2147483647, ZVTextEdit::kMaxFlowerPictures, "x2147483647"},
    };
    EXPECT_LE(ZVTextEdit::kMaxFlowerPictures, 10);
    for (const auto& c : cases)
    {
        view.AppendFlower(user, c.quantity);
        const Shown line = LastLine(view);
        EXPECT_EQ(line.images.count("gift_flower"), c.pictures) << c.quantity;
        EXPECT_TRUE(QRegularExpression("\\A" + Prefix("Nok") + QRegularExpression::escape(c.count) + "\\z")
                        .match(line.text)
                        .hasMatch())
            << c.quantity << " " << line.text.toStdString();
    }
}

TEST(ChatViewTest, TheTwentySixthLinePushesTheFirstOut)
{
    testsupport::GuiApp();
    ZVTextEdit view;
    const auto user = chattest::MakeUser(5, "Ann", 0);
    for (int i = 1; i <= 25; ++i)
        view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "line " + std::to_string(i) + "."}})));
    Settle(view);
    EXPECT_TRUE(view.document()->toPlainText().contains("line 1."));
    view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "line 26."}})));
    Settle(view);
    const QString text = view.document()->toPlainText();
    EXPECT_FALSE(text.contains("line 1.")) << text.toStdString();
    EXPECT_TRUE(text.contains("line 2."));
    EXPECT_TRUE(text.contains("line 26."));
    EXPECT_LE(view.document()->blockCount(), ZVTextEdit::kMaxBlockCount);
    // A long run keeps the bound.
    for (int i = 27; i <= 200; ++i)
        view.AppendSystemMessage("m" + std::to_string(i));
    Settle(view);
    EXPECT_LE(view.document()->blockCount(), ZVTextEdit::kMaxBlockCount);
    EXPECT_TRUE(view.document()->toPlainText().contains("]m200 "));
    EXPECT_FALSE(view.document()->toPlainText().contains("]m175 "));
}

TEST(ChatViewTest, ClearHistoryEmptiesAndKeepsThePictures)
{
    testsupport::GuiApp();
    ZVTextEdit view;
    const auto user = chattest::MakeUser(5, "Ann", 9);
    view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "before"}})));
    Settle(view);
    view.ClearHistory();
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
    // A line still waiting to be laid out goes with the clear.
    view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "waiting"}})));
    view.ClearHistory();
    Settle(view);
    EXPECT_TRUE(view.document()->toPlainText().isEmpty());
    view.AppendSystemMessage("first");
    Settle(view);
    EXPECT_EQ(view.document()->toPlainText().trimmed(), "[" + TextNS::trans("SYSTEM MESSAGE") + "]first");
    view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"eicon", kSmile}})));
    EXPECT_EQ(LastLine(view).images, QStringList({"eicon_spendlevel9", kSmile}));
    EXPECT_TRUE(Registered(view, kSmile));
    EXPECT_TRUE(Registered(view, "eicon_spendlevel9"));
    EXPECT_TRUE(Registered(view, "gift_flower"));
    // The bound holds after a clear.
    for (int i = 0; i < 60; ++i)
        view.AppendSystemMessage("n");
    Settle(view);
    EXPECT_LE(view.document()->blockCount(), ZVTextEdit::kMaxBlockCount);
}

TEST(ChatViewTest, OnlyBubbleNamesAreLookedUp)
{
    testsupport::GuiApp();
    struct Case
    {
        const char* name;
        bool bubble;
    } cases[] = {{"bubble7", true},       {"bubble0", true},       {"bubble", false},   {"bubble7.png", false},
                 {"../bubble7", false},   {"xbubble7", false},     {"bubble7/../x", false},
                 {"Bubble7", false},      {"file:///etc/passwd", false}, {"bubble-1", false}};
    for (const auto& c : cases)
        EXPECT_EQ(ZVTextEdit::IsBubbleName(c.name), c.bubble) << c.name;

    // A name the document does not know is never looked for as a file: a
    // picture beside the program and one named by its full path stay unread.
    const QString folder = QDir::currentPath();
    QImage marker(33, 21, QImage::Format_ARGB32);
    marker.fill(Qt::red);
    ASSERT_TRUE(marker.save(folder + "/chat-view-probe.png"));
    ZVTextEdit view;
    for (const QUrl& url : {QUrl("chat-view-probe.png"), QUrl::fromLocalFile(folder + "/chat-view-probe.png"),
                            QUrl(folder + "/chat-view-probe.png")})
    {
        const QImage got = view.document()->resource(QTextDocument::ImageResource, url).value<QImage>();
        EXPECT_NE(got.size(), marker.size()) << url.toString().toStdString();
    }
    QFile::remove(folder + "/chat-view-probe.png");
}

TEST(ChatViewTest, ABusyChatKeepsABoundedDocument)
{
    testsupport::GuiApp();
    ZVTextEdit view;
    view.resize(330, 400);
    view.show();
    chattest::UserSpec spec;
    spec.name = "Ann";
    spec.level = 7;
    const auto user = chattest::MakeUser(spec);
    // Each line shows pictures; a dropped line must not leave its formats behind.
    // Every line is laid out: never more come at once than the view keeps.
    for (int i = 1; i <= 3 * ZVTextEdit::kRebuildEvery + 7; ++i)
    {
        view.AppendPublicChat(chattest::MakeChat(
            user, chattest::ChatList({{"text", "line " + std::to_string(i) + "."}, {"eicon", kSmile}})));
        if (i % (ZVTextEdit::kMaxBlockCount / 2 - 1) == 0)
            Settle(view);
    }
    Settle(view);
    EXPECT_LT(view.document()->allFormats().size(), 200);
    EXPECT_LE(view.document()->blockCount(), ZVTextEdit::kMaxBlockCount);
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains("line 1507.")) << text.toStdString();
    EXPECT_TRUE(text.contains("line 1483."));
    EXPECT_FALSE(text.contains("line 1482."));
    EXPECT_EQ(LastLine(view).images, QStringList({"eicon_spendlevel7", kSmile}));
    EXPECT_TRUE(Registered(view, kSmile));
    // The view still follows the end.
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // Every line kept, rebuilt ones too, keeps its shaped text for the next
    // drawings instead of shaping it again at each.
    for (QTextBlock block = view.document()->firstBlock(); block.isValid(); block = block.next())
        EXPECT_TRUE(block.layout()->cacheEnabled()) << block.text().toStdString();
}

// A shown view, with the changes of its document and the characters they added.
struct WatchedView
{
    explicit WatchedView(int height)
    {
        testsupport::GuiApp();
        view.resize(330, height);
        view.show();
        QObject::connect(view.document(), &QTextDocument::contentsChange, [this](int, int, int chars) {
            ++changes;
            added += chars;
        });
    }
    ZVTextEdit view;
    int changes = 0;
    long added = 0;
};

// A room hands over several lines in one go: they are laid out together, in
// one change of the document, not one layout pass per line.
TEST(ChatViewTest, LinesHandedInTogetherAreLaidOutInOneChange)
{
    WatchedView watched(200);
    ZVTextEdit& view = watched.view;
    const auto user = chattest::MakeUser(5, "Ann", 3);
    const int burst = 6;
    ASSERT_LE(burst, ZVTextEdit::kLinesPerPass);
    for (int i = 1; i <= burst; ++i)
        view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "burst " + std::to_string(i) + "."}})));
    Settle(view);
    EXPECT_EQ(watched.changes, 1);
    // In the order they came, each a paragraph of its own, and the view at the end.
    const QString text = view.document()->toPlainText();
    int at = -1;
    for (int i = 1; i <= burst; ++i)
    {
        const int next = text.indexOf(QString("burst %1.").arg(i));
        EXPECT_GT(next, at) << i << ": " << text.toStdString();
        at = next;
    }
    EXPECT_EQ(text.count("\n"), 2 * burst) << text.toStdString();
    EXPECT_EQ(LastLine(view).images, QStringList({"eicon_spendlevel3"}));
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
}

// More lines at once than the view keeps: those it would drop in the same
// change are never laid out, and the view ends as after one line at a time.
TEST(ChatViewTest, LinesTheViewWouldDropAtOnceAreNeverLaidOut)
{
    WatchedView watched(400);
    ZVTextEdit& view = watched.view;
    const auto user = chattest::MakeUser(5, "Ann", 0);
    for (int i = 1; i <= 200; ++i)
        view.AppendPublicChat(chattest::MakeChat(user, chattest::ChatList({{"text", "line " + std::to_string(i) + "."}})));
    Settle(view);
    const QString text = view.document()->toPlainText();
    EXPECT_TRUE(text.contains("line 200.")) << text.toStdString();
    EXPECT_TRUE(text.contains("line 176."));
    EXPECT_FALSE(text.contains("line 175."));
    EXPECT_LE(view.document()->blockCount(), ZVTextEdit::kMaxBlockCount);
    // What was laid out is about what is kept, not eight times as much.
    EXPECT_LE(watched.added, 2 * view.document()->characterCount()) << watched.added;
}
