#pragma once
// The title and cover photo asked for before going live: the broadcaster types
// the stream title, picks a picture and crops it to the tile's 214 : 180 shape.
// On OK a new picture is saved as PNG in the user folder and sent to the
// service's file store on the "upload" task queue (the dialog stays usable and
// waits); the cover's path and download address and the title are then kept in
// the own user's settings and the dialog is accepted. A failed upload is told
// to the user and the dialog stays open.
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "src/GUI/src/cover/CoverUpload.h"

namespace Ui
{
class CoverPhotoWidget;
}

// Shows the modal dialog; non-zero when the broadcaster confirmed it.
int ShowCoverPhotoDialog(QWidget* parent);

class CoverPhotoWidget : public QWidget
{
    Q_OBJECT
public:
    // PNG data above this size is refused (exactly this size is accepted).
    static const qint64 kMaxCoverBytes = 0x500000;

    explicit CoverPhotoWidget(QWidget* parent = nullptr);
    ~CoverPhotoWidget() override;

    // Asks for the picture file; the default is a file dialog. Tests replace it.
    typedef std::function<QStringList(QWidget* parent)> ImageChooser;
    static void SetImageChooser(ImageChooser chooser);

    // For the window tests.
    int CurrentPage() const;
    bool IsUploading() const { return m_uploading; }

signals:
    void okButtonClicked();
    void cancelButtonClicked();

public slots:
    void on_openImageButton_clicked();
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_browseButton_clicked();
    void on_titleEdit_textChanged(const QString& text);
    void on_closeImageButton_clicked();

private:
    // Checks, saves and starts the upload of `pixmap`; false (with a message or
    // a log line) when it cannot start.
    bool __UpdateCoverPhoto();
    void __OnUploadDone(const CoverNS::UploadOutcome& outcome, const std::string& avatarPath);
    // The last steps of OK: the title, then the dialog is accepted.
    void __Finish();
    void __RemovePicture();
    void __SetBusy(bool busy);

    Ui::CoverPhotoWidget* ui;
    QPixmap pixmap;
    QString imagePath;
    QString coverFid;
    bool imageChanged = false;
    bool titleChanged = false;
    bool m_uploading = false;
};
