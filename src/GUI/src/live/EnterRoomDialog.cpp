#include "src/GUI/src/live/EnterRoomDialog.h"

#include <QStyle>
#include <QTimer>

#include "src/GUI/src/live/UserInfoLitePanel.h"
#include "src/logic/data/UserInfoWrapper.h"
#include "ui_EnterRoomDialog.h"

EnterRoomDialog::EnterRoomDialog(UserInfoWrapperPtr_t user, QWidget* parent)
    : DragableFramelessDialog(parent), ui(new Ui::EnterRoomDialog), m_user(std::move(user))
{
    // A tool window over the program's window that is never activated: showing
    // it leaves the keyboard focus where it was.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    setFocusPolicy(Qt::NoFocus);
    ui->setupUi(this);
    __InitUI();
}

EnterRoomDialog::~EnterRoomDialog() { delete ui; }

QString EnterRoomDialog::StateFor(int spendLevel)
{
    if (spendLevel >= 36)
        return "LEVEL4";
    if (spendLevel >= 30)
        return "LEVEL3";
    if (spendLevel >= 20)
        return "LEVEL2";
    return "LEVEL1";
}

QString EnterRoomDialog::State() const { return ui->bodyWidget->property("state").toString(); }

void EnterRoomDialog::__InitUI()
{
    m_userTag = new UserInfoLitePanel(m_user, this);
    ui->userHolder->layout()->addWidget(m_userTag);
    ui->bodyWidget->setProperty("state", StateFor(m_user ? m_user->GetSpendLevel() : 0));
    ui->bodyWidget->style()->unpolish(ui->bodyWidget);
    ui->bodyWidget->style()->polish(ui->bodyWidget);
    QTimer::singleShot(kDisplayMs, this, &EnterRoomDialog::OnDisplayTimeout);
}

void EnterRoomDialog::OnDisplayTimeout() { deleteLater(); }
