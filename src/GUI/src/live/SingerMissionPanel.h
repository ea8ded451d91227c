#pragma once
// The broadcaster's current daily mission as a small card over the feed's gift
// list: title with its place in the set, icon, progress as text and bar, the
// current and next stage; the set's name over a completion picture once the set
// is done. A left click opens the mission's web page. Driven by SingerMission
// (show, completed, hide) with the ranking service manager's current data.
#include <QWidget>
#include <cstdint>
#include <string>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/GUI/src/widgets/PictureRequest.h"

namespace Ui
{
class SingerMissionWidget;
}
class QMouseEvent;

class SingerMissionPanel : public QWidget
{
    Q_OBJECT
public:
    explicit SingerMissionPanel(QWidget* parent);
    ~SingerMissionPanel() override;

    // The picture asked for a mission item: type 16 "mission<id>" for a negative
    // id, else type 5 "0/<id>".
    static void MissionIcon(int64_t itemId, int& resourceType, std::string& id);
    // The bar's value, or -1 when the numbers leave the bar as it is.
    static int BarValue(int64_t current, int64_t target);
    // True for an http or https address with a host: the only links opened.
    static bool IsOpenableLink(const QString& link);

public slots:
    void ProcessSingerMission(NotifyNS::SingerMissionNotifyType msg);
    void OnUpdateImage(CDownloadReq req);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void __ShowMission();
    void __ShowCompleted();

    NotifyNS::CSingerMissionNotify<SingerMissionPanel> m_missionNotify{this};
    Ui::SingerMissionWidget* ui;
};
