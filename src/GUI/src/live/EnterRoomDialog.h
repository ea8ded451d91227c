#pragma once
// The strip that slides in over the feed's gift list when a viewer enters the
// room: the viewer's tag and "enter room" on a band whose colour rises with the
// spend level; it hides itself after five seconds. It never takes the focus
// (a tool window that is not activated and accepts no focus), so the chat
// input keeps it while viewers come in. A strip shows one viewer after another
// (SetUser): making a top-level window for every entry cost milliseconds of the
// GUI thread each, in the middle of a busy room.
#include <QSize>
#include <QString>
#include <QTimer>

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

    // Shows that viewer from now on, as a strip made for them would: the
    // form's size, their tag and band, and five seconds more before it hides.
    void SetUser(UserInfoWrapperPtr_t user);

    QString State() const;

public slots:
    void OnDisplayTimeout();

private:
    void __InitUI();
    void __ShowUser();

    Ui::EnterRoomDialog* ui;
    UserInfoLitePanel* m_userTag = nullptr;
    UserInfoWrapperPtr_t m_user;
    // The size the form sets up, which every viewer's strip starts from.
    QSize m_formSize;
    QTimer m_displayTimer;
};
