/*
 * Turns each banner list from the banner manager into three picture labels. ProcessUpdateAdvBanner
 * asks the resource manager for every picture. Each answer is queued onto the GUI thread through
 * the application object and dropped unless its list is still the latest. __OnBannerImageDone then
 * appends the answer, shows the first arrival in the middle, and starts the rotation timer once
 * the count matches the list. Timer ticks and side clicks go to __Step, which rotates the banner
 * vector and redraws all three labels through a cache keyed by label size and file.
 */
#include "src/GUI/src/home/AdvBannerPanel.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QMetaType>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/widgets/ClickableLabel.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/logic/res/AdvBannerManager.h"
#include "src/logic/res/ResManager.h"
#include "ui_AdvBannerPanel.h"

Q_DECLARE_METATYPE(CDownloadReq)

namespace
{
const int kBannerImageType = 18;
// Dynamic property on the middle label that holds the link a click opens.
const char kLinkProperty[] = "link";
}  // namespace

AdvBannerPanel::AdvBannerPanel(QWidget* parent) : QWidget(parent), ui(new Ui::AdvBannerPanel)
{
    ui->setupUi(this);
    m_left = ui->leftLabel;
    m_middle = ui->middleLabel;
    m_right = ui->rightLabel;

    // The veil is styled by object name, so each overlay must keep the name set below.
    const QString veil = "#overlay{background-color: rgba(0, 0, 0,56%);}";
    m_leftOverlay = new ClickableLabel(ui->leftWidget);
    m_rightOverlay = new ClickableLabel(ui->rightWidget);
    for (ClickableLabel* overlay : {m_leftOverlay, m_rightOverlay})
    {
        overlay->setObjectName("overlay");
        overlay->setStyleSheet(veil);
        connect(overlay, &ClickableLabel::clicked, this, &AdvBannerPanel::OnBannerClicked);
    }
    connect(ui->middleLabel, &ClickableLabel::clicked, this, &AdvBannerPanel::OnBannerClicked);

    auto* shadow = new QGraphicsDropShadowEffect(ui->middleLabel);
    shadow->setBlurRadius(5);
    shadow->setColor(QColor(0, 0, 0, 255));
    shadow->setOffset(2, 2);
    ui->middleLabel->setGraphicsEffect(shadow);

    // Raised so the veils lie above the side pictures and receive the clicks on them.
    m_leftOverlay->raise();
    m_leftOverlay->show();
    m_rightOverlay->raise();
    m_rightOverlay->show();

    connect(&m_rotation, &QTimer::timeout, this, &AdvBannerPanel::ChanegeAdvBanner);
}

AdvBannerPanel::~AdvBannerPanel()
{
    delete ui;
    ui = nullptr;
    LOG_WRITE(LOG_LEVEL_DEBUG, "AdvBannerPanel dtor");
}

QString AdvBannerPanel::MiddleLink() const { return m_middle->property(kLinkProperty).toString(); }

bool AdvBannerPanel::IsOpenableLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    // StrictMode refuses malformed input rather than repairing it; a link without a host, such as
    // a bare path, is refused, and the scheme compare ignores case.
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

void AdvBannerPanel::ProcessUpdateAdvBanner()
{
    NOTIFY_REPOST_TO_GUI(UpdateAdvBanner);
    // A copy, so later changes to the manager's list do not affect this pass.
    const std::vector<AdvBannerInfo> list = ManagerNS::CAdvBannerManager::Instance()->vecBanners;
    // A new list replaces the one shown: its pictures start afresh, and those
    // of the old list still on their way are dropped when they come.
    const int generation = ++m_generation;
    m_banners.clear();
    m_shownPictures.clear();
    m_firstShown = false;
    // Pictures are appended in the order they arrive, not in list order. An empty list sends no
    // requests, so the rotation is not restarted, and with no banners left its steps do nothing.
    m_expected = static_cast<int>(list.size());
    QPointer<AdvBannerPanel> self(this);
    for (const AdvBannerInfo& banner : list)
    {
        const QString link = QString::fromStdString(banner.link);
        // The answer comes on any thread and the panel may be gone by then: the
        // panel and its list are looked at on the GUI thread only.
        ManagerNS::CResManager::Instance()->RequestResource(
            kBannerImageType, banner.img,
            [self, link, generation](CDownloadReq req)
            {
                QMetaObject::invokeMethod(
                    qApp,
                    [self, link, generation, req]
                    {
                        if (self && self->m_generation == generation)
                            self->__OnBannerImageDone(req, link);
                    },
                    Qt::QueuedConnection);
            },
            false);
    }
}

void AdvBannerPanel::__OnBannerImageDone(CDownloadReq req, QString link)
{
    // Answers from ProcessUpdateAdvBanner already arrive on the GUI thread. Any other caller is
    // re-queued by slot name, which needs CDownloadReq registered and the method kept a slot.
    if (!NotifyNS::IsGuiThread())
    {
        qRegisterMetaType<CDownloadReq>("CDownloadReq");
        QMetaObject::invokeMethod(this, "__OnBannerImageDone", Qt::QueuedConnection, Q_ARG(CDownloadReq, req),
                                  Q_ARG(QString, link));
        return;
    }
    // A failed download still takes its place, with an empty picture.
    const QString path = QString::fromStdWString(req.GetFilePath());
    m_banners.emplace_back(path, link);
    // The first picture to arrive fills the middle; the side labels keep what they show until the
    // first step.
    if (!m_firstShown)
    {
        __ShowPicture(m_middle, path);
        m_middle->setProperty(kLinkProperty, link);
        m_firstShown = true;
    }
    // Every answer counts, failures included, so the rotation starts only after every request of
    // the list has answered.
    if (static_cast<int>(m_banners.size()) == m_expected)
    {
        // One rotation, however many lists arrive: a running one goes on.
        if (!m_rotation.isActive())
            m_rotation.start(m_rotationMs);
        LOG_WRITE(LOG_LEVEL_INFO, "downloaded all adv banner image");
    }
}

void AdvBannerPanel::ChanegeAdvBanner() { __Step(true); }

void AdvBannerPanel::OnBannerClicked()
{
    QObject* from = sender();
    if (from == m_middle)
    {
        const QString link = MiddleLink();
        // Only web links leave the program; anything else (file:, custom
        // schemes, an empty link) is dropped here.
        if (IsOpenableLink(link))
            QDesktopServices::openUrl(QUrl(link, QUrl::StrictMode));
        else
            LOG_WRITE(LOG_LEVEL_WARNING, "banner link not opened: not an http(s) address");
    }
    else if (from == m_leftOverlay)
        __Step(false);
    else if (from == m_rightOverlay)
        __Step(true);
}

void AdvBannerPanel::__Step(bool forward)
{
    if (m_banners.size() < 2)
        return;
    // Forward moves the first entry to the end, so a, b, c becomes b, c, a and shows b, c, a from
    // left to right; backward brings the last entry to the front.
    if (forward)
        std::rotate(m_banners.begin(), m_banners.begin() + 1, m_banners.end());
    else
        std::rotate(m_banners.begin(), m_banners.end() - 1, m_banners.end());
    // With two banners the right picture wraps round to the first entry.
    const size_t n = m_banners.size();
    __ShowPicture(m_left, m_banners[0].first);
    __ShowPicture(m_middle, m_banners[1].first);
    __ShowPicture(m_right, m_banners[2 % n].first);
    // Index 1 is the middle, so its link is replaced together with its picture.
    m_middle->setProperty(kLinkProperty, m_banners[1].second);
}

void AdvBannerPanel::__ShowPicture(QLabel* label, const QString& path)
{
    label->setScaledContents(true);
    // The label size is part of the key, so a resized label gets a freshly scaled copy; the cache
    // is emptied with every new list.
    const QString key = QString("%1x%2 %3").arg(label->width()).arg(label->height()).arg(path);
    auto shown = m_shownPictures.constFind(key);
    if (shown == m_shownPictures.constEnd())
    {
        // A file that fails to load is cached as an empty pixmap as well, so it is not read again
        // at every step.
        const QPixmap picture = LoadPixmapFile(path);
        shown = m_shownPictures.insert(
            key, picture.isNull()
                     ? QPixmap()
                     : picture.scaled(label->size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    }
    label->setPixmap(*shown);
}

void AdvBannerPanel::__PlaceOverlays()
{
    // The overlays sit in the side widgets, sized like the side labels and 15 pixels down; this
    // runs on resize and show, so they follow the labels whenever the panel is laid out again.
    m_leftOverlay->resize(m_left->size());
    m_leftOverlay->move(0, 15);
    m_rightOverlay->resize(m_right->size());
    m_rightOverlay->move(0, 15);
}

void AdvBannerPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    __PlaceOverlays();
}

void AdvBannerPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    __PlaceOverlays();
}
