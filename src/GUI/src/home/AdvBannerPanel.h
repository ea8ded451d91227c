#pragma once
// The banner strip at the top of the home page's right column: three pictures
// side by side (a large middle one with a shadow, two veiled side ones) taken
// from the remote banner list. Images are fetched when the list arrives; once
// all are in, the strip moves one banner on at every interval. A click on a
// side picture steps back or forth, a click on the middle one opens that
// banner's link in the system browser (http and https links only).
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <utility>
#include <vector>

#include "src/GUI/src/notify/NotifyEvents.h"
#include "src/app/helper/DownloadReq.h"

class QLabel;
class ClickableLabel;

namespace Ui
{
class AdvBannerPanel;
}

class AdvBannerPanel : public QWidget
{
    Q_OBJECT
public:
    static const int kRotationMs = 15000;

    explicit AdvBannerPanel(QWidget* parent = nullptr);
    ~AdvBannerPanel() override;

    // The pause between two automatic steps (tests shorten it); takes effect
    // from the next time the rotation starts.
    void SetRotationInterval(int ms) { m_rotationMs = ms; }

    // For the window tests: the banners in their current order (local picture
    // path, link) and the link the middle picture opens.
    const std::vector<std::pair<QString, QString>>& Banners() const { return m_banners; }
    QString MiddleLink() const;

    // True for the links the panel hands to the system browser.
    static bool IsOpenableLink(const QString& link);

public slots:
    void ProcessUpdateAdvBanner();
    void OnBannerClicked();
    void ChanegeAdvBanner();
    void __OnBannerImageDone(CDownloadReq req, QString link);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void __Step(bool forward);
    void __ShowPicture(QLabel* label, const QString& path);
    void __PlaceOverlays();

    Ui::AdvBannerPanel* ui;
    QLabel* m_left = nullptr;
    QLabel* m_middle = nullptr;
    QLabel* m_right = nullptr;
    ClickableLabel* m_leftOverlay = nullptr;
    ClickableLabel* m_rightOverlay = nullptr;
    std::vector<std::pair<QString, QString>> m_banners;
    int m_expected = 0;
    bool m_firstShown = false;
    int m_rotationMs = kRotationMs;
    // The one automatic rotation (started once all pictures of a list are in).
    QTimer m_rotation;
    // Counts the lists: a picture of an earlier list is not shown.
    int m_generation = 0;
    // The list's pictures as shown, by file and size: a step every few seconds
    // for as long as the program runs, live show included, reads and scales
    // them once, not three pictures at every step.
    QHash<QString, QPixmap> m_shownPictures;
    // Last, so it connects once everything above exists and is cut first.
    NotifyNS::CUpdateAdvBannerNotify<AdvBannerPanel> m_updateAdvBanner{this};
};
