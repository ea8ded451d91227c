#pragma once
// One row of the room-event feed's gift list: one unit of a gift a viewer sent
// (sender tag, "send", the gift's picture, the unit's running number). The
// list draws its rows from one such widget, bound to each row in turn (SetRow).
#include <QWidget>

#include "src/GUI/src/widgets/PictureRequest.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class SendGiftWidget;
}
class UserInfoLitePanel;

class SendGiftWidget : public QWidget
{
    Q_OBJECT
public:
    SendGiftWidget(SendGiftWrapperPtr_t gift, int rowNumber, QWidget* parent);
    ~SendGiftWidget() override;

    // Shows that unit from now on; a picture still on its way for the row
    // before is dropped.
    void SetRow(SendGiftWrapperPtr_t gift, int rowNumber);
    // The size hint of the row form (every row is as high).
    static QSize RowSize();

    // The gift's picture is shown (false while it is on its way).
    bool HasPicture() const { return m_gift && m_pictureShown && m_pictureGift == m_giftId; }
    int GiftId() const { return m_giftId; }
    int Quantity() const { return m_quantity; }
    int RowNumber() const { return m_rowNumber; }

public slots:
    void __OnUpdateImage(CDownloadReq req);

signals:
    // A gift picture arrived: this row's, or one asked for a row shown before.
    void pictureArrived();

private:
    void __InitUI(SendGiftWrapperPtr_t gift, int rowNumber);
    void __AskPicture();
    void __OnLatePicture(CDownloadReq req);

    Ui::SendGiftWidget* ui;
    UserInfoLitePanel* m_userTag = nullptr;
    SendGiftWrapperPtr_t m_gift;
    int m_giftId = 0;
    int m_quantity = 0;
    int m_rowNumber = 0;
    // Counts the rows shown: a picture asked for under another count is stale.
    unsigned m_shown = 0;
    // The gift whose picture the row shows.
    bool m_pictureShown = false;
    int m_pictureGift = 0;
};
