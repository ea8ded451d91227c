/*
 * Plays a level's sprite strip over the widget's body, fetches the gift's picture and shows it in
 * the middle later, then hides everything. Two single-shot timers time these steps, and every
 * start restarts both. showEvent lays the two labels out each time the widget appears, and a
 * picture that arrives for an earlier start is dropped.
 */
#include "src/GUI/src/live/GiftAnimationWidget.h"

#include <string>

#include "src/GUI/src/widgets/AnimatedLabel.h"
#include "ui_GiftAnimationWidget.h"

GiftAnimationWidget::GiftAnimationWidget(QWidget* parent) : QWidget(parent), ui(new Ui::GiftAnimationWidget)
{
    ui->setupUi(this);
    m_pictureTimer.setSingleShot(true);
    m_hideTimer.setSingleShot(true);
    // Precise timers keep the 1.5 s and 4 s steps close to their marks.
    m_pictureTimer.setTimerType(Qt::PreciseTimer);
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_pictureTimer, &QTimer::timeout, this, &GiftAnimationWidget::__ShowPicture);
    connect(&m_hideTimer, &QTimer::timeout, this, &GiftAnimationWidget::__HideAll);
    // Reading a strip the first time it plays would hold up the show.
    for (int level : {3, 4}) AnimatedLabel::Preload(SpriteFor(level), kFrameCount);
    hide();
}

GiftAnimationWidget::~GiftAnimationWidget() { delete ui; }

AnimatedLabel* GiftAnimationWidget::AnimationLabel() const { return ui->animationLabel; }
QLabel* GiftAnimationWidget::AvatarLabel() const { return ui->avatarLabel; }

QString GiftAnimationWidget::SpriteFor(int level)
{
    // Levels below 3, -1 among them, have no sprite; 3 picks the level-3 strip and any level above
    // 3, such as 7, the level-4 one.
    if (level < 3)
        return QString();
    return level == 3 ? QString(":/style/style/gift_animation_lvl3.png")
                      : QString(":/style/style/gift_animation_lvl4.png");
}

void GiftAnimationWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ui->animationLabel->resize(ui->bodyWidget->size());
    ui->animationLabel->move(0, 0);
    // A 110-pixel square at (39, 39) sits centred in the 188-pixel body: 39 + 110 + 39 = 188.
    ui->avatarLabel->resize(kPictureSide, kPictureSide);
    ui->avatarLabel->move(kPictureOffset, kPictureOffset);
    // Raised above the sprite, and kept hidden until the picture timer fires.
    ui->avatarLabel->raise();
    ui->avatarLabel->hide();
}

void GiftAnimationWidget::StartAnimation(int level, int giftId)
{
    const QString sprite = SpriteFor(level);
    // No sprite, no show: the widget stays as it was and the timers are not restarted.
    if (sprite.isEmpty())
        return;
    ui->animationLabel->Start(sprite, kFrameCount);
    m_giftId = giftId;
    const int requested = giftId;
    QPointer<GiftAnimationWidget> guard(this);
    PictureNS::Request(5, "4/" + std::to_string(giftId),
                       [guard, requested](CDownloadReq req)
                       {
                           // If gift 7 starts and gift 9 starts before 7's picture arrives, 7's
                           // callback sees m_giftId 9 and is dropped.
                           if (guard && guard->m_giftId == requested)
                               guard->__OnUpdateImage(req);
                       });
    m_pictureTimer.start(kPictureDelayMs);
    m_hideTimer.start(kHideDelayMs);
    // Shown from hidden, the layout step hides the picture label until its time.
    ui->animationLabel->show();
    show();
    ui->animationLabel->show();
}

void GiftAnimationWidget::__OnUpdateImage(CDownloadReq req)
{
    // A true result from RepostToGui ends this call; only a false one goes on to load the picture.
    if (PictureNS::RepostToGui(this, "__OnUpdateImage", req))
        return;
    QPixmap picture = PictureNS::LoadPicture(req);
    if (picture.isNull())
        return;
    // Shown at its own size in the middle; one larger than the label is
    // scaled down to fit rather than cut.
    if (picture.width() > kPictureSide || picture.height() > kPictureSide)
        picture = picture.scaled(kPictureSide, kPictureSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // A picture smaller than 110 pixels square stays in the middle of the label.
    ui->avatarLabel->setAlignment(Qt::AlignCenter);
    ui->avatarLabel->setPixmap(picture);
}

void GiftAnimationWidget::__ShowPicture() { ui->avatarLabel->show(); }

void GiftAnimationWidget::__HideAll()
{
    ui->avatarLabel->hide();
    ui->animationLabel->hide();
    hide();
}
