#pragma once
// The compact tag of one user in the room-event feed's gift rows and in the
// viewer-entry popups: spend-level badge, the family badge the user holds for
// the current broadcaster (when any) and the display name.
#include <QPixmap>
#include <QWidget>
#include <string>

#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class UserInfoLitePanel;
}

class UserInfoLitePanel : public QWidget
{
    Q_OBJECT
public:
    // An empty user leaves the form's own texts.
    UserInfoLitePanel(UserInfoWrapperPtr_t user, QWidget* parent);
    ~UserInfoLitePanel() override;

    // Shows that user from now on (an empty one: the form's own texts).
    void SetUser(UserInfoWrapperPtr_t user);

    int SpendLevel() const { return m_spendLevel; }
    const std::string& DisplayName() const { return m_displayName; }

    // The family badge: the level's picture (1 to 4, any other level the first)
    // with the first six characters of the title written on it.
    static QPixmap DrawFamilyBadge(const QString& title, unsigned level);

private:
    void __InitUI();

    Ui::UserInfoLitePanel* ui;
    UserInfoWrapperPtr_t m_user;
    int m_spendLevel = 0;
    std::string m_displayName;
};
