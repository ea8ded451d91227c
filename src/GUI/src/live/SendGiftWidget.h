#pragma once
// One row of the room-event feed's gift list: one unit of a gift a viewer sent
// (sender tag, "send", the gift's picture, the unit's running number).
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

    int GiftId() const { return m_giftId; }
    int Quantity() const { return m_quantity; }
    int RowNumber() const { return m_rowNumber; }

public slots:
    void __OnUpdateImage(CDownloadReq req);

private:
    void __InitUI();

    Ui::SendGiftWidget* ui;
    UserInfoLitePanel* m_userTag = nullptr;
    SendGiftWrapperPtr_t m_gift;
    int m_giftId;
    int m_quantity;
    int m_rowNumber;
};
