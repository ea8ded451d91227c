// The title and cover photo dialog: its refusals, choosing and cropping a
// picture, a cover that cannot be saved on disk, the upload to the lab's file
// store on the upload queue, a failed upload, and a saved cover kept without a
// new upload.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include "HomeTestSupport.h"
#include "brannic/lang/MultiLang.h"
#include "brannic/string/StringHelper.h"
#include "src/GUI/src/common/CommonDialog.h"
#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "src/GUI/src/cropper/ImageCropper.h"
#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/res/UiText.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/myinfo/MyInfoManager.h"
#include "support/TempDir.h"

using ManagerNS::CMyInfoManager;

namespace
{
// The widget inside its dialog frame, with the OK/cancel signals counted.
struct CoverDialog
{
    // The members are built in the order they are declared, so the dialog exists before the widget
    // is built with it as its argument.
    CommonDialog dialog{nullptr, true};
    CoverPhotoWidget* widget = new CoverPhotoWidget(&dialog);
    int accepted = 0;
    int cancelled = 0;

    // Sets the widget into the frame, counts the widget's OK and cancel signals, and shows the
    // dialog. It then pumps 20 ms so the first show and layout events are handled before a test
    // clicks anything.
    CoverDialog()
    {
        dialog.SetContentWidget(widget);
        dialog.SetTitle(TextNS::trans("Title and cover photo"));
        QObject::connect(widget, &CoverPhotoWidget::okButtonClicked, [this] { ++accepted; });
        QObject::connect(widget, &CoverPhotoWidget::cancelButtonClicked, [this] { ++cancelled; });
        dialog.show();
        testsupport::PumpFor(std::chrono::milliseconds(20));
    }
    // Sets the text directly on the line edit found by its object name, so no key events are sent;
    // the widget reads the title from this field when OK is clicked.
    void SetTitle(const QString& title) { widget->findChild<QLineEdit*>("titleEdit")->setText(title); }
    void Choose(const std::string& path)
    {
        // Stands in for the file picker with a chooser that returns only this one path. The
        // chooser is cleared after the click so that no later dialog picks the same file without
        // asking.
        CoverPhotoWidget::SetImageChooser([path](QWidget*) { return QStringList{QString::fromStdString(path)}; });
        ASSERT_TRUE(testsupport::ClickChild(widget, "openImageButton"));
        CoverPhotoWidget::SetImageChooser(nullptr);
    }
    // Clicks OK with a box answer armed; the box's text, empty when none came.
    QString OkExpectingBox()
    {
        // Armed before the click, so a box raised while the click runs, or later while the wait
        // pumps, is answered. The wait is bounded at 25 s; when no box shows, the expectation
        // fails and the text returned is empty.
        testsupport::BoxAnswer box;
        testsupport::ClickChild(widget, "okButton");
        EXPECT_TRUE(testsupport::PumpUntil([&] { return box.Seen(); }, std::chrono::seconds(25)));
        return box.Text();
    }
    ImageCropper* Cropper() { return widget->findChild<ImageCropper*>("cropWidget"); }
};

// Counts the requests in the lab store's journal whose path is "upload". For example, a journal
// holding query, upload and upload gives 2. The count is 0 when the reply is not an object or has
// no "requests".
int StoreUploads()
{
    rapidjson::Document doc = hometest::ControlJson("/control/store/requests");
    int count = 0;
    if (doc.IsObject() && doc.HasMember("requests"))
        for (const auto& r : doc["requests"].GetArray())
            if (std::string(r["path"].GetString()) == "upload")
                ++count;
    return count;
}

// The program log's ERROR records go to a scratch file while it lives.
class ErrorLog
{
public:
    // Sends the logger's ERROR records to m_path. Both members are set before this body runs, so
    // the scratch folder already exists.
    ErrorLog() { CLogger::Instance().SetOutput(m_path, LOG_LEVEL_ERROR, 1); }
    // Hands the logger an empty output before the members are destroyed, so the logger is no
    // longer pointed at the scratch folder's file when it is removed.
    ~ErrorLog() { CLogger::Instance().SetOutput(std::string(), LOG_LEVEL_DISPLAY + 1, 0); }
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // Reads the whole file again on each call, so the count holds every record written up to that
    // moment.
    int Count(const std::string& text) const
    {
        const std::string log = testsupport::ReadFileBytes(m_path);
        int n = 0;
        // The search starts again one byte after each hit, so overlapping hits count: "aa" in
        // "aaa" counts 2.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

private:
    // Must be declared before m_path, whose initialiser reads this folder's path.
    testsupport::TempDir m_dir{"cover-log"};
    std::string m_path = m_dir.Path() + "/program.log";
};

// build/artifacts/screens/<name>.png: the dialog with the box over it, where
// the box stands, as the user sees them.
void SaveWithBoxOver(QWidget* dialog, QWidget* box, const QString& name)
{
    // Takes both shots, then paints the box's shot onto the dialog's shot at the box's offset from
    // the dialog. For example, a dialog frame at (100,100) and a box frame at (250,180) put the
    // box at (150,80) in the picture.
    QImage shot = testsupport::SaveScreenshot(dialog, name);
    const QImage over = testsupport::SaveScreenshot(box, name + "_box");
    QPainter painter(&shot);
    painter.drawImage(box->frameGeometry().topLeft() - dialog->frameGeometry().topLeft(), over);
    painter.end();
    EXPECT_TRUE(shot.save(testsupport::ScreensFolder() + "/" + name + ".png", "PNG"));
}

// Clears the kept cover, the title, the store's request journal and its injected faults, so each
// test starts with no upload counted and no failure armed.
void ResetSession()
{
    CMyInfoManager::Instance()->SetCoverPhoto("", "");
    CMyInfoManager::Instance()->SetStreamTitle("");
    hometest::Lab().Control("DELETE", "/control/store/requests");
    hometest::Lab().Control("DELETE", "/control/store/faults");
}
}  // namespace

TEST(CoverPhoto, OkRefusesAnEmptyTitleOrAMissingPicture)
{
    testsupport::GuiApp();
    ResetSession();
    struct Case
    {
        const char* name;
        QString title;
        bool choose;
        // Null means the case keeps whatever picture it chose.
        const char* removeWith;  // button that takes the chosen picture away, or null
        QString message;
    };
    const Case cases[] = {
        {"no title", "", false, nullptr, TextNS::trans("Title cannot be empty!")},
        {"no title, picture chosen", "", true, nullptr, TextNS::trans("Title cannot be empty!")},
        {"no picture", "Evening", false, nullptr, TextNS::trans("Cover photo cannot be empty.")},
        {"picture removed", "Evening", true, "closeImageButton", TextNS::trans("Cover photo cannot be empty.")},
    };
    const std::string picture = hometest::WritePicture("small.png", 640, 480, false);
    // Each case gets a fresh dialog, so no case sees a title or picture left by the one before.
    for (const Case& c : cases)
    {
        CoverDialog d;
        d.SetTitle(c.title);
        if (c.choose)
            d.Choose(picture);
        if (c.removeWith != nullptr)
        {
            ASSERT_TRUE(testsupport::ClickChild(d.widget, c.removeWith)) << c.name;
            // Taking the picture away goes back to the first page, the same page a new dialog
            // opens on when no cover is kept.
            EXPECT_EQ(0, d.widget->CurrentPage()) << c.name;
        }
        EXPECT_EQ(c.message, d.OkExpectingBox()) << c.name;
        EXPECT_EQ(0, d.accepted) << c.name;
        // A refusal must not start the upload.
        EXPECT_FALSE(d.widget->IsUploading()) << c.name;
    }
    // Checked once after all four cases: no refusal let a request reach the store or set a file
    // id.
    EXPECT_EQ(0, StoreUploads());
    EXPECT_TRUE(CMyInfoManager::Instance()->GetCoverPhotoFid().empty());
}

// The cropped picture is written to the user folder before its upload. When it
// cannot be (no room, no right to write there) the user is told so in a box
// over the dialog, which stays open; the log keeps its ERROR line.
TEST(CoverPhoto, CoverThatCannotBeSavedIsToldAndTheDialogStays)
{
    testsupport::GuiApp();
    ResetSession();
    const char* const kMessage = "Cover photo cannot be saved, please check free disk space and folder permissions.";
    // The folder path ends with "/", so the file name can be appended straight after it.
    std::string folder = ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetUserDataFolder());
    const std::string avatar = folder + "0_avatar.png";
    folder.pop_back();  // without its closing "/"
    const std::string aside = folder + ".aside";
    struct Case
    {
        const char* name;
        std::function<bool()> spoil;   // makes the file impossible to write
        std::function<bool()> mend;
    };
    // Each case has a spoil step that makes the cover file impossible to write and a mend step
    // that undoes it. Both return false when a system call fails.
    const Case cases[] = {
        {"a folder stands where the file goes",
         [&] { return (::unlink(avatar.c_str()) == 0 || errno == ENOENT) && ::mkdir(avatar.c_str(), 0700) == 0; },
         [&] { return ::rmdir(avatar.c_str()) == 0; }},
        // Write rights do not stop root, who runs the tests: a user folder that
        // is a plain file stops everyone.
        {"the user folder is a file",
         [&]
         {
             if (::rename(folder.c_str(), aside.c_str()) != 0)
                 return false;
             FILE* plain = std::fopen(folder.c_str(), "w");
             return plain != nullptr && std::fclose(plain) == 0;
         },
         [&] { return ::unlink(folder.c_str()) == 0 && ::rename(aside.c_str(), folder.c_str()) == 0; }},
    };
    const std::string picture = hometest::WritePicture("unsaved.png", 800, 600, false);
    // The language of the tables comes back however the test ends.
    struct LanguageBack
    {
        const std::string code = ORLUTIL::MultiLang::getLang();
        // The destructor also runs when an ASSERT leaves the test early, so the language set in
        // the loop never outlasts the test.
        ~LanguageBack() { ORLUTIL::MultiLang::setLang(code.c_str()); }
    } languageBack;
    // Each spoil step runs in Thai and in English, four runs in all.
    for (const Case& c : cases)
        for (const char* lang : {"th", "en"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + lang);
            ORLUTIL::MultiLang::setLang(lang);
            CoverDialog d;
            d.SetTitle("Evening");
            d.Choose(picture);
            // Starts after the picture is chosen, so only records written from the OK click onward
            // are counted.
            ErrorLog log;
            // Spoiled after the choice, so choosing and cropping still work and only the save
            // fails.
            ASSERT_TRUE(c.spoil());
            bool seen = false;
            QString text;
            bool dialogShown = false;
            testsupport::AnswerNextModal(
                [&](QWidget* box)
                {
                    seen = true;
                    // Read while the box is still up, which shows the dialog was not closed before
                    // the user was told.
                    dialogShown = d.dialog.isVisible();
                    if (auto* label = box->findChild<QLabel*>("msgLabel"))
                        text = label->text();
                    // Only the first case is saved as a picture, once per language.
                    if (std::string(c.name) == cases[0].name)
                        SaveWithBoxOver(&d.dialog, box, QString("cover_not_saved_") + lang);
                    testsupport::ClickChild(box, "okButton");
                });
            testsupport::ClickChild(d.widget, "okButton");
            const bool told = testsupport::PumpUntil([&] { return seen; });
            // Mended before the assertion below, so a missing box cannot leave the user folder
            // spoiled for the tests that follow.
            EXPECT_TRUE(c.mend());
            ASSERT_TRUE(told) << "no box told the user";
            EXPECT_EQ(TextNS::trans(kMessage), text);
            // The English text equals the table's key itself; the Thai text must differ from it,
            // which shows a translation was found.
            if (std::string(lang) == "en")
                EXPECT_EQ(QString(kMessage), text);
            else
                EXPECT_NE(QString(kMessage), text) << "no Thai text";
            EXPECT_TRUE(dialogShown);
            // Exactly one record per run, naming the chosen picture, the cover file it was to
            // become and an error code.
            EXPECT_EQ(1, log.Count("cannot open file " + picture + " to upload,avatar=" + avatar + ",err="));
            EXPECT_EQ(0, d.accepted);
            EXPECT_TRUE(d.dialog.isVisible());
            EXPECT_FALSE(d.widget->IsUploading());
            // OK is enabled again so the user can retry.
            EXPECT_TRUE(d.widget->findChild<QPushButton*>("okButton")->isEnabled());
        }
    // Across all four runs, no request reached the store.
    EXPECT_EQ(0, StoreUploads());
    EXPECT_TRUE(CMyInfoManager::Instance()->GetCoverPhotoFid().empty());

    // Nothing of it stays: once the file can be written, OK goes on to the upload.
    CoverDialog d;
    d.SetTitle("Evening");
    d.Choose(picture);
    ASSERT_TRUE(testsupport::ClickChild(d.widget, "okButton"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.accepted == 1; }));
    EXPECT_EQ(avatar, CMyInfoManager::Instance()->GetCoverPhotoPath());
}

TEST(CoverPhoto, ChosenPictureIsCroppedAndStoredInTheLab)
{
    testsupport::GuiApp();
    ResetSession();
    CoverDialog d;
    EXPECT_EQ(0, d.widget->CurrentPage());
    d.SetTitle(QString::fromUtf8("เพลงยามเย็น"));
    d.Choose(hometest::WritePicture("evening.png", 1280, 960, false));
    // Choosing a picture moves the widget to the second page, where the crop is made.
    EXPECT_EQ(1, d.widget->CurrentPage());
    testsupport::SaveScreenshot(&d.dialog, "cover_dialog_crop");

    ASSERT_TRUE(testsupport::ClickChild(d.widget, "okButton"));
    // The click has returned while the picture is still on its way.
    EXPECT_TRUE(d.widget->IsUploading());
    EXPECT_FALSE(d.widget->findChild<QPushButton*>("okButton")->isEnabled());
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.accepted == 1; }));

    const CMyInfoManager& me = *CMyInfoManager::Instance();
    const std::string data = ManagerNS::AppEndpoints().Get(ManagerNS::Endpoint::Data);
    const std::string fid = me.GetCoverPhotoFid();
    // rfind starting at 0 returns 0 only when the file id begins with the data address followed by
    // "/download/".
    ASSERT_EQ(0u, fid.rfind(data + "/download/", 0)) << fid;
    const std::string name = fid.substr(data.size() + 10);
    EXPECT_EQ(ORLUTIL::StringHelper::WtoUTF8(PathNS::CPathManager::GetUserDataFolder()) + "0_avatar.png",
              me.GetCoverPhotoPath());
    EXPECT_EQ("เพลงยามเย็น", me.GetStreamTitle());

    // The saved file is the crop, in the tile's shape, and the store holds
    // exactly those bytes under the name it gave.
    const QImage saved(QString::fromStdString(me.GetCoverPhotoPath()));
    ASSERT_FALSE(saved.isNull());
    // 214/180 is about 1.189; the saved picture's width over height must fall within 0.02 of that.
    EXPECT_NEAR(214.0 / 180.0, double(saved.width()) / saved.height(), 0.02);
    rapidjson::Document file = hometest::ControlJson("/control/store/file?name=" + name);
    ASSERT_TRUE(file.IsObject() && file.HasMember("size"));
    EXPECT_EQ(QFileInfo(QString::fromStdString(me.GetCoverPhotoPath())).size(), file["size"].GetInt64());
    EXPECT_TRUE(file["verified"].GetBool());

    // The store was told the sender the service expects of this client.
    rapidjson::Document requests = hometest::ControlJson("/control/store/requests");
    bool senderSeen = false;
    for (const auto& r : requests["requests"].GetArray())
    {
        if (!r.HasMember("form") || !r["form"].IsObject())
            continue;
        for (const auto& m : r["form"].GetObject())
            if (m.value.IsString() && std::string(m.value.GetString()) == "demoBadge")
                senderSeen = true;
    }
    EXPECT_TRUE(senderSeen);
}

TEST(CoverPhoto, FailedUploadIsToldAndTheDialogStaysUntilARetryWorks)
{
    testsupport::GuiApp();
    ResetSession();
    // Both routes reply 500 with error code "1", so the query and the chunk sends both fail.
    for (const char* route : {"query", "chunk"})
        hometest::Lab().Control("POST", "/control/store/faults",
                                std::string(R"({"route":")") + route +
                                    R"(","kind":"reply","status":500,"body":"{\"ErrorCode\":\"1\"}"})");
    CoverDialog d;
    d.SetTitle("Evening");
    d.Choose(hometest::WritePicture("evening.png", 800, 600, false));
    EXPECT_EQ(TextNS::trans("Cover photo upload failed, please try again."), d.OkExpectingBox());
    EXPECT_EQ(0, d.accepted);
    // A failed upload stores neither the file id nor the title.
    EXPECT_TRUE(CMyInfoManager::Instance()->GetCoverPhotoFid().empty());
    EXPECT_TRUE(CMyInfoManager::Instance()->GetStreamTitle().empty());
    EXPECT_TRUE(d.widget->findChild<QPushButton*>("okButton")->isEnabled());

    // With the faults cleared, the same dialog and picture go through on a second OK.
    hometest::Lab().Control("DELETE", "/control/store/faults");
    ASSERT_TRUE(testsupport::ClickChild(d.widget, "okButton"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.accepted == 1; }));
    EXPECT_FALSE(CMyInfoManager::Instance()->GetCoverPhotoFid().empty());
    EXPECT_EQ("Evening", CMyInfoManager::Instance()->GetStreamTitle());
}

TEST(CoverPhoto, PictureAboveFiveMebibytesIsRefused)
{
    testsupport::GuiApp();
    ResetSession();
    CoverDialog d;
    d.SetTitle("Evening");
    // Noise does not compress: the enlarged crop, about 1700 x 1430 source
    // pixels, is well above 5 MiB as PNG.
    d.Choose(hometest::WritePicture("noise.png", 3000, 2500, true));
    ImageCropper* cropper = d.Cropper();
    // Grabbing forces a paint, after which selection() holds the placed rectangle.
    cropper->grab();  // the first paint places the selection
    const QRectF s = cropper->selection();
    // Two pixels inside the selection's bottom-right corner, so the press lands on the selection's
    // edge.
    const QPoint corner = s.bottomRight().toPoint() - QPoint(2, 2);
    testsupport::SendMouse(cropper, QEvent::MouseMove, corner, Qt::NoButton, Qt::NoButton);
    testsupport::SendMouse(cropper, QEvent::MouseButtonPress, corner, Qt::LeftButton, Qt::LeftButton);
    // The drag moves in two steps to (150,126) past the corner; 150/126 is about 1.19, close to
    // the tile's shape.
    testsupport::SendMouse(cropper, QEvent::MouseMove, corner + QPoint(75, 63), Qt::NoButton, Qt::LeftButton);
    testsupport::SendMouse(cropper, QEvent::MouseMove, corner + QPoint(150, 126), Qt::NoButton, Qt::LeftButton);
    testsupport::SendMouse(cropper, QEvent::MouseButtonRelease, corner + QPoint(150, 126), Qt::LeftButton,
                           Qt::NoButton);
    // The selection must have grown by more than 100 pixels, so the crop covers more of the noise.
    ASSERT_GT(cropper->selection().width(), s.width() + 100);

    // The box comes and the dialog stays open with no request sent.
    EXPECT_EQ(TextNS::trans("Image size is too big!"), d.OkExpectingBox());
    EXPECT_EQ(0, d.accepted);
    EXPECT_EQ(0, StoreUploads());
}

TEST(CoverPhoto, SavedCoverIsShownAndKeptWithoutAnUpload)
{
    testsupport::GuiApp();
    ResetSession();
    // Twice the tile's shape, 428 by 360.
    const std::string saved = hometest::WritePicture("saved.png", 428, 360, false);
    CMyInfoManager::Instance()->SetCoverPhoto(saved, "http://127.0.0.1:1/download/kept");
    CMyInfoManager::Instance()->SetStreamTitle("Old title");
    CoverDialog d;
    // A kept cover opens the dialog on its third page.
    EXPECT_EQ(2, d.widget->CurrentPage());
    EXPECT_EQ("Old title", d.widget->findChild<QLineEdit*>("titleEdit")->text());
    testsupport::SaveScreenshot(&d.dialog, "cover_dialog");

    ASSERT_TRUE(testsupport::ClickChild(d.widget, "okButton"));
    ASSERT_TRUE(testsupport::PumpUntil([&] { return d.accepted == 1; }));
    // OK accepts the kept cover without sending it again, and the path, file id and title all stay
    // as they were.
    EXPECT_EQ(0, StoreUploads());
    EXPECT_EQ(saved, CMyInfoManager::Instance()->GetCoverPhotoPath());
    EXPECT_EQ("http://127.0.0.1:1/download/kept", CMyInfoManager::Instance()->GetCoverPhotoFid());
    EXPECT_EQ("Old title", CMyInfoManager::Instance()->GetStreamTitle());
}
