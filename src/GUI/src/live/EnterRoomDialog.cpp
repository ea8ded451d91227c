#include "src/GUI/src/live/EnterRoomDialog.h"

#include <QLayout>
#include <QStyle>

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
    m_formSize = size();
    m_userTag = new UserInfoLitePanel(m_user, this);
    ui->userHolder->layout()->addWidget(m_userTag);
    m_displayTimer.setSingleShot(true);
    m_displayTimer.setInterval(kDisplayMs);
    connect(&m_displayTimer, &QTimer::timeout, this, &EnterRoomDialog::OnDisplayTimeout);
    __ShowUser();
}

void EnterRoomDialog::SetUser(UserInfoWrapperPtr_t user)
{
    m_user = std::move(user);
    // Back to the form's size (the last viewer's slide left its own), so the
    // strip starts where a new one would.
    resize(m_formSize);
    m_userTag->SetUser(m_user);
    // The slide reads the strip's size hint straight away: the tag takes its
    // new fixed size and it reaches every layout up to the strip now, not in
    // later layout passes.
    m_userTag->layout()->activate();
    for (QWidget* w = m_userTag; w != this; w = w->parentWidget()) w->updateGeometry();
    __ShowUser();
}

void EnterRoomDialog::__ShowUser()
{
    ui->bodyWidget->setProperty("state", StateFor(m_user ? m_user->GetSpendLevel() : 0));
    ui->bodyWidget->style()->unpolish(ui->bodyWidget);
    ui->bodyWidget->style()->polish(ui->bodyWidget);
    m_displayTimer.start();
}

void EnterRoomDialog::OnDisplayTimeout() { hide(); }
