/*
 * Shows the gift manager's gifts as a wrapping strip of gift buttons, either collapsed to its
 * first few buttons or expanded to all of them. A popup with a gift's name, price and gains shows
 * while the pointer is over its button. A gift-list update rebuilds the strip from empty, and
 * every resize, toggle and rebuild applies the collapsed or expanded layout again.
 */
#include "src/GUI/src/live/GiftListPanel.h"

#include <QListWidget>
#include <QResizeEvent>

#include "src/GUI/src/live/GiftButtonW.h"
#include "src/GUI/src/live/GiftInfoWidget.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/logic/res/GiftManager.h"
#include "ui_GiftListPanel.h"

GiftListPanel::GiftListPanel(QWidget* parent) : QWidget(parent), ui(new Ui::GiftListPanel)
{
    LOG_WRITE(LOG_LEVEL_DEBUG, "GiftListPanel ctor");
    ui->setupUi(this);
    __InitUI();
}

GiftListPanel::~GiftListPanel()
{
    // The popup is a window of its own, not a child.
    delete m_infoPopup;
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "GiftListPanel dtor");
}

QString GiftListPanel::NameLine(const QString& name, int silverCost)
{
    // For example "Rose" at 10 gives "Rose:10 Silver".
    return name + ":" + QString::number(silverCost) + " Silver";
}

QString GiftListPanel::GainLine(int goldGain, int expGain)
{
    // For example 5 gold and 20 XP give "5 gold & 20 DJ XP".
    return QString::number(goldGain) + " gold & " + QString::number(expGain) + " DJ XP";
}

void GiftListPanel::__InitUI()
{
    m_collapsed = true;
    m_list = ui->listWidget;
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(true);
    m_list->setUniformItemSizes(true);
    m_list->setGridSize(QSize(kButtonWidth, 62));
    m_list->setMovement(QListView::Static);
    m_list->setResizeMode(QListView::Adjust);
    m_list->scrollToTop();
    m_list->show();
    m_list->setSelectionRectVisible(false);
    // No parent, so the popup is its own top-level window; the destructor deletes it.
    m_infoPopup = new GiftInfoWidget(nullptr);
    m_infoPopup->hide();
    __UpdateLayout(width());
}

void GiftListPanel::__UpdateLayout(int width)
{
    if (m_collapsed)
    {
        // Shows one button fewer than fit whole in the width: a width of five and a half buttons
        // shows four, and a width under two buttons shows none.
        const int shown = width / kButtonWidth - 1;
        for (int row = 0; row < m_list->count(); ++row) m_list->setRowHidden(row, row >= shown);
        setFixedHeight(kCollapsedHeight);
    }
    else
    {
        for (int row = 0; row < m_list->count(); ++row) m_list->setRowHidden(row, false);
        setFixedHeight(kExpandedHeight);
    }
}

void GiftListPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    __UpdateLayout(event->size().width());
}

void GiftListPanel::on_toggleButton_clicked()
{
    const bool wasCollapsed = m_collapsed;
    m_collapsed = !m_collapsed;
    // The height follows the old state: a strip that was collapsed gets the expanded height, and
    // the other way round.
    setFixedHeight(wasCollapsed ? kExpandedHeight : kCollapsedHeight);
    // The resize that the new height brings lays the rows out; a panel whose
    // height cannot change (hidden, or held by its layout) gets the pass here.
    __UpdateLayout(width());
}

void GiftListPanel::ProcessUpdateGiftList()
{
    NOTIFY_REPOST_TO_GUI(UpdateGiftList);
    __InitGiftList();
}

void GiftListPanel::__InitGiftList()
{
    const std::vector<GiftInfo>& gifts = ManagerNS::CGiftManager::Instance()->GetGiftList();
    LOG_WRITE(LOG_LEVEL_INFO, "Initialing Gift List size = %d", static_cast<int>(gifts.size()));
    // Every update brings the whole list: the strip starts again from empty.
    m_infoPopup->hide();
    m_list->clear();
    m_buttons.clear();
    if (gifts.empty())
    {
        LOG_WRITE(LOG_LEVEL_WARNING, "Gift list is empty");
        return;
    }
    for (const GiftInfo& gift : gifts)
    {
        auto* button = new GiftButtonW(gift.gift_id, this);
        connect(button, &GiftButtonW::hoveredOn, this, &GiftListPanel::OnGiftButtonFocusin);
        connect(button, &GiftButtonW::hoveredOff, this, &GiftListPanel::OnGiftButtonFocusout);
        connect(button, &QPushButton::clicked, this, &GiftListPanel::OnGiftButtonClicked);
        m_buttons.push_back(button);
        auto* item = new QListWidgetItem(m_list);
        item->setSizeHint(button->minimumSizeHint());
        m_list->setItemWidget(item, button);
    }
    // The new rows are laid out for the current state; without this, a collapsed strip would show
    // every new button.
    __UpdateLayout(width());
}

void GiftListPanel::OnGiftButtonFocusin()
{
    QWidget* button = qobject_cast<QWidget*>(sender());
    if (button == nullptr)
        return;
    const GiftInfo* gift = nullptr;
    // A gift id that the manager does not know, or a null entry, shows no popup.
    if (!ManagerNS::CGiftManager::Instance()->GetGiftInfo(button->property("giftid").toInt(), &gift) || gift == nullptr)
        return;
    const QPoint at = button->parentWidget() ? button->parentWidget()->mapToGlobal(button->pos()) : button->pos();
    const QString nameLine = NameLine(QString::fromStdWString(gift->gift_name), gift->silver_cost);
    const QString gainLine = GainLine(gift->user_gold_gain, gift->exp_gain);
    // The lines go in first: the popup fits its texts, and it is centred over
    // the button with the width it will show.
    m_infoPopup->SetGiftInfo(nameLine, gainLine);
    m_infoPopup->adjustSize();
    // Centred over the button and one button height plus 15 pixels above its top: a button at
    // global x 500 and 70 wide, with a 160-wide popup, puts the popup at x 455.
    m_infoPopup->move(at.x() + button->width() / 2 - m_infoPopup->width() / 2, at.y() - button->height() - 15);
    m_infoPopup->setVisible(true);
}

void GiftListPanel::OnGiftButtonFocusout() { m_infoPopup->hide(); }

void GiftListPanel::OnGiftButtonClicked()
{
    const QObject* button = sender();
    // Only the id is logged; without a sender it is 0.
    const int giftId = button ? button->property("giftid").toInt() : 0;
    LOG_WRITE(LOG_LEVEL_DEBUG, "click gift button id=%d", giftId);
}
