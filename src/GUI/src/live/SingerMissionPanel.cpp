/*
 * Shows the ranking service manager's mission data as a card with two pages: page 0 for progress
 * and page 1 for completion. ProcessSingerMission maps each notify value to a refresh of one page
 * or to hiding the card, and ignores any other value. Each refresh reads the manager's values at
 * the moment it runs. The icon is requested asynchronously and set by OnUpdateImage when it loads.
 * A click opens the mission link only after IsOpenableLink accepts it.
 */
#include "src/GUI/src/live/SingerMissionPanel.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/logic/res/RankingSvcManager.h"
#include "ui_SingerMissionWidget.h"

SingerMissionPanel::SingerMissionPanel(QWidget* parent) : QWidget(parent), ui(new Ui::SingerMissionWidget)
{
    ui->setupUi(this);
    ui->stackedWidget->setCurrentIndex(0);
    // The card stays hidden until the first progress or completed notify.
    hide();
}

SingerMissionPanel::~SingerMissionPanel() { delete ui; }

void SingerMissionPanel::MissionIcon(int64_t itemId, int& resourceType, std::string& id)
{
    if (itemId < 0)
    {
        // For example, item -3 gives type 16 and "mission-3", because std::to_string keeps the
        // minus sign.
        resourceType = 16;
        id = "mission" + std::to_string(itemId);
    }
    else
    {
        // For example, item 42 gives type 5 and "0/42".
        resourceType = 5;
        id = "0/" + std::to_string(itemId);
    }
}

int SingerMissionPanel::BarValue(int64_t current, int64_t target)
{
    // A non-positive target, which would also divide by zero, a negative current, and a reached
    // target all give -1. For example, 150 of 100 gives -1, while 3 of 8 gives 300 / 8 = 37,
    // truncated. Because current is below target, the result stays between 0 and 99.
    if (current < 0 || target <= 0 || current >= target)
        return -1;
    // 128-bit product: current x 100 may not fit 64 bits for very large targets.
    return static_cast<int>(static_cast<__int128>(current) * 100 / target);
}

bool SingerMissionPanel::IsOpenableLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    // An address needs a host, so a string such as "http:foo" is rejected.
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

void SingerMissionPanel::ProcessSingerMission(NotifyNS::SingerMissionNotifyType msg)
{
    NOTIFY_REPOST_TO_GUI(SingerMission, msg);
    switch (msg)
    {
    case NotifyNS::SingerMission_ShowProgress:
        __ShowMission();
        break;
    case NotifyNS::SingerMission_Completed:
        __ShowCompleted();
        break;
    case NotifyNS::SingerMission_Hide:
        hide();
        break;
    default:
        break;
    }
}

void SingerMissionPanel::__ShowMission()
{
    const ManagerNS::CRankingSvcManager* missions = ManagerNS::CRankingSvcManager::Instance();
    ui->missionTitle->setText(QString::fromStdWString(missions->GetMissionTitle()));

    int type = 0;
    std::string id;
    MissionIcon(missions->GetMissionItemId(), type, id);
    // The old avatar stays on screen until the new picture arrives, because nothing clears it
    // first.
    PictureNS::RequestPicture(type, id, this, &SingerMissionPanel::OnUpdateImage);

    const int64_t current = missions->GetMissionCurrent();
    const int64_t target = missions->GetMissionTarget();
    // The text shows the raw numbers even when the bar is left unchanged.
    ui->progressLabel->setText(QString("<font color='#F4B600'>%1</font><font color='black'>/%2</font>")
                                   .arg(static_cast<qlonglong>(current))
                                   .arg(static_cast<qlonglong>(target)));
    const int bar = BarValue(current, target);
    // On -1 the bar keeps its previous value, e.g. once current reaches target.
    if (bar >= 0)
        ui->progressBar->setValue(bar);

    const int index = missions->GetMissionIndex();
    const int total = missions->GetMissionTotal();
    // An index of 0 leaves both stage labels as they were.
    if (index != 0)
    {
        ui->currStage->setText(QString("Q%1").arg(index));
        // Index 2 of 5 shows "Q2" and "Q3"; index 5 of 5 shows "Q5" and "End".
        ui->nextStage->setText(index < total ? QString("Q%1").arg(index + 1) : QString("End"));
    }
    // Switches back from the completion page in case it was showing.
    ui->stackedWidget->setCurrentIndex(0);
    show();
    raise();
}

void SingerMissionPanel::__ShowCompleted()
{
    ui->missionTitle->setText(QString::fromStdWString(ManagerNS::CRankingSvcManager::Instance()->GetMissionName()));
    ui->completeLabel->setPixmap(QPixmap(":/style/style/ic_mission_complete.png"));
    ui->stackedWidget->setCurrentIndex(1);
    show();
}

void SingerMissionPanel::OnUpdateImage(CDownloadReq req)
{
    if (PictureNS::RepostToGui(this, "OnUpdateImage", req))
        return;
    const QPixmap picture = PictureNS::LoadPicture(req);
    if (!picture.isNull())
        ui->missionAvatar->setPixmap(picture);
}

void SingerMissionPanel::mousePressEvent(QMouseEvent* event)
{
    // The test is equality, so only Ctrl pressed alone blocks the link; Ctrl with Shift still
    // opens it.
    if (event->button() == Qt::LeftButton && event->modifiers() != Qt::ControlModifier)
    {
        const QString link = QString::fromStdWString(ManagerNS::CRankingSvcManager::Instance()->GetMissionLink());
        if (IsOpenableLink(link))
            QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
        else
            LOG_WRITE(LOG_LEVEL_WARNING, "mission link not opened, not a web address");
    }
    // The press still reaches the base class whether or not a link was opened.
    QWidget::mousePressEvent(event);
}
