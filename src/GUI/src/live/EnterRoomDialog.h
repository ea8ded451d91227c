#pragma once
// The strip that slides in over the feed's gift list when a viewer enters the
// room: the viewer's tag and "enter room" on a band whose colour rises with the
// spend level; it deletes itself after five seconds. It never takes the focus
// (a tool window that is not activated and accepts no focus), so the chat
// input keeps it while viewers come in.
#include <QString>

#include "src/GUI/src/base/DragableFrameless.h"
#include "src/logic/data/DataWrapperFwd.h"

namespace Ui
{
class EnterRoomDialog;
}
class UserInfoLitePanel;

class EnterRoomDialog : public DragableFramelessDialog
{
    Q_OBJECT
public:
    static constexpr int kSlideMs = 150;
    static constexpr int kRows = 3;
    static constexpr int kDisplayMs = 5000;

    EnterRoomDialog(UserInfoWrapperPtr_t user, QWidget* parent);
    ~EnterRoomDialog() override;

    // "LEVEL1" to "LEVEL4" for a spend level.
    static QString StateFor(int spendLevel);

    QString State() const;

public slots:
    void OnDisplayTimeout();

private:
    void __InitUI();

    Ui::EnterRoomDialog* ui;
    UserInfoLitePanel* m_userTag = nullptr;
    UserInfoWrapperPtr_t m_user;
};
