/*
 * Runs the title and cover photo dialog. The constructor loads the saved title and picture, and a
 * stacked widget switches between the select, crop and image pages. OK checks the title and the
 * picture first. A new picture is cropped, encoded to PNG, written to the user folder and uploaded
 * on the task manager's upload queue; the answer returns through UICall, and __OnUploadDone
 * finishes the dialog. While an upload runs, m_uploading blocks picking, removing and OK, and the
 * file chooser is a replaceable static function.
 */
#include "src/GUI/src/cover/CoverPhotoWidget.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QSaveFile>

#include "brannic/string/StringHelper.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/common/MessageBox.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/res/UiText.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/app/path/PathManager.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "src/logic/network/AppTaskManager.h"
#include "ui_CoverPhotoWidget.h"

namespace
{
// Page indices of the form's stacked widget, as passed to setCurrentIndex and returned by
// CurrentPage.
enum Page
{
    kSelectPage = 0,
    kCropPage = 1,
    kImagePage = 2,
};

// A function-local static: one chooser shared by all dialogs, created on first use and empty until
// SetImageChooser sets it.
CoverPhotoWidget::ImageChooser& Chooser()
{
    static CoverPhotoWidget::ImageChooser chooser;
    return chooser;
}

QStringList AskForImage(QWidget* parent)
{
    // A chooser that is set replaces the file dialog entirely.
    if (Chooser())
        return Chooser()(parent);
    QFileDialog dialog(parent, "Select Image", QString(), "Image Files (*.png *.jpg *.bmp)");
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Placed over the middle of the window it is asked from: left to itself it
    // may open in a corner of the screen (no window manager to place it),
    // apart from the question it belongs to.
    if (parent != nullptr)
    {
        // Resized to its size hint first, so the width and height used for centring are the ones
        // it is shown with.
        dialog.resize(dialog.sizeHint());
        const QRect host = parent->window()->frameGeometry();
        // Example: a window with frame (100,100) 800x600 has centre (499,399), so a 400x300 dialog
        // moves to (299,249).
        dialog.move(host.center() - QPoint(dialog.width() / 2, dialog.height() / 2));
    }
    // Cancel or close gives an empty list, which the caller ignores.
    if (dialog.exec() != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

// The picture fills the label, keeping its shape; what overflows is cut evenly.
QPixmap Filled(const QPixmap& picture, const QSize& size)
{
    // Example: a 400x200 picture for a 214x180 label scales by max(0.535, 0.9) to 360x180, then 73
    // pixels are cut from each side.
    const QPixmap scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2, size.width(),
                       size.height());
}
}  // namespace

int ShowCoverPhotoDialog(QWidget* parent)
{
    // On the stack: exec blocks until the content's signals accept or reject it, and the frame and
    // its content go when this returns.
    CommonDialog dialog(parent, true);
    auto* content = new CoverPhotoWidget(&dialog);
    dialog.SetContentWidget(content);
    dialog.SetTitle(TextNS::trans("Title and cover photo"));
    // The frame's designed size is wider than this fixed-size content: without
    // this a dark strip stays empty on its right.
    dialog.adjustSize();
    return dialog.exec();
}

// An empty chooser brings back the file dialog.
void CoverPhotoWidget::SetImageChooser(ImageChooser chooser) { Chooser() = std::move(chooser); }

CoverPhotoWidget::CoverPhotoWidget(QWidget* parent) : QWidget(parent), ui(new Ui::CoverPhotoWidget)
{
    ui->setupUi(this);
    ui->cancelButton->setText(TextNS::trans("Cancel"));
    ui->okButton->setText(TextNS::trans("OK"));
    ui->titleLabel->setText(TextNS::trans("Title"));

    const ManagerNS::CMyInfoManager& me = *ManagerNS::CMyInfoManager::Instance();
    imagePath = QString::fromStdString(me.GetCoverPhotoPath());
    coverFid = QString::fromStdString(me.GetCoverPhotoFid());
    const QString title = QString::fromStdString(me.GetStreamTitle());
    if (!title.isEmpty())
    {
        // setText emits textChanged, and the auto-connected slot sets titleChanged; the next line
        // undoes that.
        ui->titleEdit->setText(title);
        titleChanged = false;  // filled from the settings, not edited
    }
    // A click on the picture opens the chooser, as the open button does.
    connect(ui->pixLabel, &ClickableLabel::clicked, this, &CoverPhotoWidget::on_openImageButton_clicked);

    // A missing or unreadable saved file leaves a null pixmap, and the dialog starts on the select
    // page.
    const QPixmap saved = imagePath.isEmpty() ? QPixmap() : LoadPixmapFile(imagePath);
    if (!saved.isNull())
    {
        pixmap = saved;
        ui->pixLabel->setPixmap(Filled(saved, ui->pixLabel->minimumSize()));
        ui->stackedWidget->setCurrentIndex(kImagePage);
    }
    else
        ui->stackedWidget->setCurrentIndex(kSelectPage);
}

CoverPhotoWidget::~CoverPhotoWidget()
{
    delete ui;
    LOG_WRITE(LOG_LEVEL_DEBUG, "CoverPhotoWidget dtor");
}

int CoverPhotoWidget::CurrentPage() const { return ui->stackedWidget->currentIndex(); }

void CoverPhotoWidget::on_openImageButton_clicked()
{
    // __SetBusy leaves pixLabel enabled, so its click reaches this slot during an upload; this
    // flag is what stops it.
    if (m_uploading)
        return;
    const QStringList files = AskForImage(this);
    // No file (cancelled) or several files leave the dialog as it was.
    if (files.size() != 1)
        return;
    const QPixmap picture = LoadPixmapFile(files.front());
    if (picture.isNull())
    {
        // Reported with the same text as a missing picture; imagePath, pixmap and the page are
        // left untouched.
        ShowMessageBox(this, QString(), TextNS::trans("Cover photo cannot be empty."), 1);
        return;
    }
    imagePath = files.front();
    // The crop selection is locked to the tile's 214 : 180 shape.
    ui->cropWidget->setProportion(QSizeF(214, 180));
    ui->cropWidget->setImage(picture);
    ui->cropWidget->setProportionFixed(true);
    // pixmap holds the whole picture here; OK replaces it with the crop.
    pixmap = picture;
    imageChanged = true;
    ui->stackedWidget->setCurrentIndex(kCropPage);
}

void CoverPhotoWidget::__RemovePicture()
{
    if (m_uploading)
        return;
    // Marked as changed so that OK takes the picture from the crop widget, not from the saved
    // pixmap.
    imageChanged = true;
    ui->cropWidget->setImage(QPixmap());
    ui->stackedWidget->setCurrentIndex(kSelectPage);
}

// The close and browse buttons both clear the picture and go back to the select page.
void CoverPhotoWidget::on_closeImageButton_clicked() { __RemovePicture(); }

void CoverPhotoWidget::on_browseButton_clicked() { __RemovePicture(); }

void CoverPhotoWidget::on_titleEdit_textChanged(const QString&) { titleChanged = true; }

void CoverPhotoWidget::on_cancelButton_clicked() { emit cancelButtonClicked(); }

void CoverPhotoWidget::on_okButton_clicked()
{
    if (m_uploading)
        return;
    // The title is checked first, so an empty title is reported even when the picture is missing
    // too.
    if (ui->titleEdit->text().isEmpty())
    {
        ShowMessageBox(this, QString(), TextNS::trans("Title cannot be empty!"), 1);
        return;
    }
    // A new or removed picture goes through the crop and the upload; an unchanged saved picture
    // goes straight to __Finish.
    if (imageChanged)
    {
        pixmap = ui->cropWidget->selectedPixmap();
        if (pixmap.isNull())
        {
            ShowMessageBox(this, QString(), TextNS::trans("Cover photo cannot be empty."), 1);
            return;
        }
        // The upload's completion finishes the dialog.
        __UpdateCoverPhoto();
        // The false result goes unused: __UpdateCoverPhoto has already shown a message, and the
        // dialog stays open.
        return;
    }
    // Reached only with the picture unchanged; a null pixmap then means no saved picture was
    // loaded.
    if (pixmap.isNull())
    {
        ShowMessageBox(this, QString(), TextNS::trans("Cover photo cannot be empty."), 1);
        return;
    }
    __Finish();
}

void CoverPhotoWidget::__Finish()
{
    // Only a title the user edited is stored; toStdString gives UTF-8.
    if (titleChanged)
        ManagerNS::CMyInfoManager::Instance()->SetStreamTitle(ui->titleEdit->text().toStdString());
    // The frame accepts on this signal, and exec in ShowCoverPhotoDialog returns.
    emit okButtonClicked();
}

bool CoverPhotoWidget::__UpdateCoverPhoto()
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded in memory first, so its size is known before anything is written.
    pixmap.save(&buffer, "PNG");
    LOG_WRITE(LOG_LEVEL_DEBUG, "cover photo size=%ld", static_cast<long>(png.size()));
    // kMaxCoverBytes is 0x500000, which is 5,242,880 bytes; a PNG of 5,242,881 bytes is refused.
    if (png.size() > kMaxCoverBytes)
    {
        ShowMessageBox(this, QString(), TextNS::trans("Image size is too big!"), 1);
        return false;
    }

    ManagerNS::CMyInfoManager& me = *ManagerNS::CMyInfoManager::Instance();
    // The user folder's path followed by the user id and _avatar.png, so id 42 gives
    // 42_avatar.png; each new picture overwrites that file.
    const std::string avatarPath = ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetUserDataFolder()) +
                                   std::to_string(me.GetUserId()) + "_avatar.png";
    // The bytes that were measured are the bytes written; the file is replaced whole.
    QSaveFile file(QString::fromStdString(avatarPath));
    // If open fails, the write is short or commit fails, the old file stays, because QSaveFile
    // drops a write that is not committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "cannot open file %s to upload,avatar=%s,err=%s", imagePath.toUtf8().constData(),
                  avatarPath.c_str(), file.errorString().toUtf8().constData());
        // A user's log keeps no ERROR line by default: without the box the
        // OK click would seem to do nothing.
        ShowMessageBox(
            this, QString(),
            TextNS::trans("Cover photo cannot be saved, please check free disk space and folder permissions."), 1);
        return false;
    }

    // Set busy before the task is queued, so no second OK and no change of picture can start
    // during the upload.
    __SetBusy(true);
    // Read on the GUI thread and copied into the task by value.
    const std::string baseUrl = CoverNS::CoverStoreBaseUrl();
    const CoverNS::UploadSettings settings = CoverNS::AppUploadSettings();
    // Only the QPointer is captured, never this, so the tasks hold no raw pointer to the widget.
    QPointer<CoverPhotoWidget> self(this);
    AppTaskManager().UploadCall(
        [self, avatarPath, baseUrl, settings]
        {
            // Runs on the upload queue and blocks there until the transfer ends; the GUI thread
            // keeps running.
            const CoverNS::UploadOutcome outcome = CoverNS::UploadCoverFile(avatarPath, baseUrl, settings);
            // The dialog may have been closed meanwhile: the guard drops the answer then.
            AppTaskManager().UICall(
                [self, outcome, avatarPath]
                {
                    if (self)
                        self->__OnUploadDone(outcome, avatarPath);
                });
        });
    return true;
}

void CoverPhotoWidget::__OnUploadDone(const CoverNS::UploadOutcome& outcome, const std::string& avatarPath)
{
    // Busy is cleared first, so after a failure the user can retry or change the picture.
    __SetBusy(false);
    // A zero code with an empty address also counts as a failure; no settings change then.
    if (outcome.code != 0 || outcome.downloadUrl.empty())
    {
        ShowMessageBox(this, QString(), TextNS::trans("Cover photo upload failed, please try again."), 1);
        return;
    }
    // The path and address are stored only after success; imageChanged is cleared because the
    // stored picture now matches.
    ManagerNS::CMyInfoManager::Instance()->SetCoverPhoto(avatarPath, outcome.downloadUrl);
    coverFid = QString::fromStdString(outcome.downloadUrl);
    imageChanged = false;
    __Finish();
}

void CoverPhotoWidget::__SetBusy(bool busy)
{
    // The flag guards the slots, and the disabled buttons show the state to the user.
    m_uploading = busy;
    ui->okButton->setEnabled(!busy);
    ui->openImageButton->setEnabled(!busy);
    ui->closeImageButton->setEnabled(!busy);
    ui->browseButton->setEnabled(!busy);
}
