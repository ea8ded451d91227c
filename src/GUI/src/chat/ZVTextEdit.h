#pragma once
// The chat history of the broadcast page: a read-only rich-text view that turns
// each chat line, flower and system message into one paragraph. The document is
// the history (at most 50 blocks, two per line, the oldest dropped first).
//
// A busy room hands over lines all the time, several in one go. They are laid
// out together at most once a frame (kPassMs), a few at a time, in one change
// of the document and one repaint: laying each out on its own costs a pass of
// the document's layout and a redraw of the view per line, all of it in the
// middle of the work that delivered them. A line is therefore in the document
// within a frame of being appended; lines the document would drop at once are
// never laid out.
//
// Nothing that comes from the server is read as HTML: a line is put together
// from text runs (inserted as text) and pictures, and a picture is shown only
// for an emoticon key of the pack's list, a spend level, the flower, or a chat
// bubble "bubble<digits>" (fetched on demand). The document asks for nothing
// else; local files are never read for it.
#include <QColor>
#include <QSet>
#include <QString>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <deque>
#include <vector>

#include "src/app/helper/DownloadReq.h"
#include "src/logic/data/DataWrapperFwd.h"

class QTextCursor;

class ZVTextEdit : public QTextEdit
{
    Q_OBJECT
public:
    // Paragraphs the document keeps; each line takes two.
    static constexpr int kMaxBlockCount = 50;
    // Lines after which the kept lines move to a fresh document.
    static constexpr int kRebuildEvery = 500;
    // Flower pictures a line shows at most; beyond, the count follows them.
    static constexpr int kMaxFlowerPictures = 5;
    // Lines laid out in one pass at most; the rest wait for the next.
    static constexpr int kLinesPerPass = 8;
    // Time from a line handed in to the pass that lays it out (a frame).
    static constexpr int kPassMs = 16;

    explicit ZVTextEdit(QWidget* parent = nullptr);

    // GUI thread. A line without a known sender shows nothing.
    void AppendPublicChat(chatDataWrapperPtr_t chat);
    void AppendFlower(UserInfoWrapperPtr_t user, int quantity);
    void AppendSystemMessage(string_t message);
    // Empties the view (lines still waiting included) and registers the pictures again.
    void ClearHistory();
    // No line waits to be laid out and no fresh document is due.
    bool Settled() const { return m_waiting.empty() && !m_pass.isActive(); }

    // One piece of a line: a picture (by resource name) or a run of text.
    struct Piece
    {
        bool image;
        QString content;
        QColor color;
    };
    typedef std::vector<Piece> Line;

    // The start of a user's line (level, bubble, grey name, time of day) and a
    // chat message's body.
    Line BuildSenderPrefix(const DataNS::CUserInfoWrapper& user) const;
    Line RenderMessage(const std::vector<char>& bytes) const;

    // True for a resource name of a chat bubble picture.
    static bool IsBubbleName(const QString& name);

protected:
    QVariant loadResource(int type, const QUrl& name) override;

private:
    void __AppendLine(Line line);
    // One pass: a fresh document when one is due, otherwise up to kLinesPerPass
    // waiting lines.
    void __LayOutWaiting();
    void __PostPass(int delayMs);
    void __Insert(QTextCursor& cursor, const Line& line);
    void __Rebuild();
    void __KeepShapes();
    void __AddResources();
    void __LoadResource();
    // Registers a downloaded bubble picture and, for one that arrived after the
    // document asked, lays the lines out again. Null when the file is unreadable.
    QImage __OnImageDownloaded(const CDownloadReq& request, const QString& name, bool relayout);

    // The keys of the pack's emoticon list (registered as pictures).
    QSet<QString> m_emoticonKeys;
    // The document's pictures as last loaded (name, image), put back after a rebuild.
    std::vector<std::pair<QUrl, QVariant>> m_resources;
    // Lines appended since the document was last built afresh.
    int m_linesSinceRebuild = 0;
    // Lines handed in and not yet in the document, oldest first.
    std::deque<Line> m_waiting;
    // Runs the next pass of __LayOutWaiting; stopped with the view.
    QTimer m_pass;
};
