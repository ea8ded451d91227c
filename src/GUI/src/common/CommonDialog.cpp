#include "src/GUI/src/common/CommonDialog.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <algorithm>

#include "src/GUI/src/base/ShownGeometry.h"
#include "src/GUI/src/log/Logger.h"
#include "ui_CommonDialog.h"

namespace
{
// The window a frame belongs over: the asker's own window while it is shown,
// else the program's main window (its one QMainWindow); null when neither is shown.
QWidget* HostWindow(QWidget* asker)
{
    if (asker != nullptr && asker->window()->isVisible())
        return asker->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) != nullptr && w->isVisible())
            return w;
    return nullptr;
}
}  // namespace

CommonDialog::CommonDialog(QWidget* parent, bool showClose)
    : DragableFramelessDialog(parent), ui(new Ui::CommonDialog), m_showClose(showClose)
{
    ui->setupUi(this);
    if (m_showClose)
        connect(ui->closeButton, &QPushButton::clicked, this, &CommonDialog::OnCancelButtonClicked);
    ui->closeButton->setVisible(m_showClose);
}

CommonDialog::~CommonDialog()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "CommonDialog dtor");
}

void CommonDialog::SetContentWidget(QWidget* content)
{
    ui->verticalLayout_4->addWidget(content);
    connect(content, SIGNAL(okButtonClicked()), this, SLOT(OnOkButtonClicked()));
    connect(content, SIGNAL(cancelButtonClicked()), this, SLOT(OnCancelButtonClicked()));
}

void CommonDialog::SetTitle(QString title) { ui->title->setText(title); }

void CommonDialog::OnCancelButtonClicked()
{
    // Without a close button the content cannot back out: only its OK ends the box.
    if (m_showClose)
        done(0);
}

void CommonDialog::OnOkButtonClicked() { done(1); }

void CommonDialog::setVisible(bool visible)
{
    // A frame its caller moved stays there. The move made here keeps Qt's own
    // centring off; its mark goes after, as Qt's own goes, so each showing places.
    const bool place = visible && !isVisible() && !testAttribute(Qt::WA_Moved);
    if (place)
        __PlaceOverHost();
    DragableFramelessDialog::setVisible(visible);
    if (place)
        setAttribute(Qt::WA_Moved, false);
}

// Qt centres a dialog over where it last heard its parent's window was (0,0 for
// a while after a window manager mapped or moved it), allows for a system frame
// these windows lack and ignores the main window: the sized frame is put over
// its host here, where the window system shows the host, inside the host's
// screen.
void CommonDialog::__PlaceOverHost()
{
    QWidget* host = HostWindow(parentWidget());
    const QRect area =
        (host != nullptr ? host->screen() : QGuiApplication::primaryScreen())->availableGeometry();
    QRect frame(QPoint(), frameGeometry().size());
    frame.moveCenter(host != nullptr ? FramelessNS::ShownGeometry(host).center() : area.center());
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    move(frame.topLeft());
}
