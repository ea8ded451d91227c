#pragma once
// The strip of gift buttons at the bottom of the broadcast page: one button per
// gift of the service's own list, a price popup on hover, folded to one row or
// unfolded to two. A click only writes a log line: the broadcaster sends no gifts.
#include <QWidget>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"

namespace Ui
{
class GiftListPanel;
}
class GiftButtonW;
class GiftInfoWidget;
class QListWidget;
class QResizeEvent;

class GiftListPanel : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kButtonWidth = 70;
    static constexpr int kCollapsedHeight = 74;
    static constexpr int kExpandedHeight = 148;

    explicit GiftListPanel(QWidget* parent);
    ~GiftListPanel() override;

    bool IsCollapsed() const { return m_collapsed; }
    const std::vector<GiftButtonW*>& Buttons() const { return m_buttons; }
    GiftInfoWidget* InfoPopup() const { return m_infoPopup; }
    QListWidget* List() const { return m_list; }

    // The popup's two lines for a gift.
    static QString NameLine(const QString& name, int silverCost);
    static QString GainLine(int goldGain, int expGain);

public slots:
    void OnGiftButtonClicked();
    void OnGiftButtonFocusin();
    void OnGiftButtonFocusout();
    void on_toggleButton_clicked();
    void ProcessUpdateGiftList();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void __InitUI();
    void __InitGiftList();
    void __UpdateLayout(int width);

    NotifyNS::CUpdateGiftListNotify<GiftListPanel> m_giftListNotify{this};
    Ui::GiftListPanel* ui;
    std::vector<GiftButtonW*> m_buttons;
    GiftInfoWidget* m_infoPopup = nullptr;
    QListWidget* m_list = nullptr;
    bool m_collapsed = true;
};
