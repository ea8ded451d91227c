/*
 * Fills a compact sender tag from a user wrapper: a spend-level icon, an optional family badge,
 * and the display name. __InitUI reads the user once. SetUser resets the form to its designer
 * state and fills it again, and does nothing when given the same pointer. DrawFamilyBadge paints a
 * shortened title onto a badge image chosen by level.
 */
#include "src/GUI/src/live/UserInfoLitePanel.h"

#include <QFont>
#include <QPainter>
#include <QVector>

#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "ui_UserInfoLitePanel.h"

namespace
{
const int kBadgeTitleCharacters = 6;
}

UserInfoLitePanel::UserInfoLitePanel(UserInfoWrapperPtr_t user, QWidget* parent)
    : QWidget(parent), ui(new Ui::UserInfoLitePanel), m_user(std::move(user))
{
    ui->setupUi(this);
    __InitUI();
}

void UserInfoLitePanel::SetUser(UserInfoWrapperPtr_t user)
{
    // This compares pointers, so the same user object passed again costs nothing.
    if (user == m_user)
        return;
    m_user = std::move(user);
    // Back to the form as set up, then filled as a new tag is.
    m_spendLevel = 0;
    m_displayName.clear();
    ui->spendLevel->clear();
    ui->family->clear();
    // Shown again because __InitUI hides the badge for users who have none.
    ui->family->show();
    ui->retranslateUi(this);
    __InitUI();
}

UserInfoLitePanel::~UserInfoLitePanel() { delete ui; }

QPixmap UserInfoLitePanel::DrawFamilyBadge(const QString& title, unsigned level)
{
    // Levels outside 1 to 4 use the first image; for example, level 7 draws badge 1.
    if (level < 1 || level > 4)
        level = 1;
    QPixmap badge(QString(":/style/style/family_badge_%1.png").arg(level));
    // If the resource is missing, the null pixmap is returned without any text drawn.
    if (badge.isNull())
        return badge;
    // Whole characters, not UTF-16 units: a title never ends in half a pair.
    const QVector<uint> chars = title.toUcs4();
    // A ten-character title is cut to its first six characters.
    const QString shown = QString::fromUcs4(chars.constData(), qMin(chars.size(), kBadgeTitleCharacters));
    QPainter painter(&badge);
    QFont font("Arial", 7);
    font.setWeight(75);
    painter.setFont(font);
    painter.setPen(QColor("#ffffff"));
    painter.drawText(QPointF(15.0, 12.0), shown);
    return badge;
}

void UserInfoLitePanel::__InitUI()
{
    // With no user, the form stays as it was set up or reset.
    if (!m_user)
        return;
    m_spendLevel = m_user->GetSpendLevel();
    m_displayName = m_user->GetDisplayName();
    ui->spendLevel->setPixmap(GetSpendLevelIcon(m_spendLevel));
    std::string badgeTitle;
    unsigned badgeLevel = 0;
    if (m_user->GetSingerBadge(badgeTitle, badgeLevel))
        ui->family->setPixmap(DrawFamilyBadge(QString::fromStdString(badgeTitle), badgeLevel));
    else
        ui->family->hide();
    ui->title->setText(QString::fromStdString(m_displayName));
    ui->title->adjustSize();
}
