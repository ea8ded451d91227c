#pragma once
// The user's part of going live from the home page, shared by the whole-program
// test and the program's benchmarks: the cover dialog is filled in (a title and
// a picture the user "chooses") and confirmed; any other box of the flow is
// confirmed as it comes.
#include <rapidjson/document.h>

#include <QColor>
#include <QImage>
#include <QLineEdit>
#include <QString>
#include <QStringList>
#include <chrono>
#include <string>

#include "src/GUI/src/cover/CoverPhotoWidget.h"
#include "support/WindowTestKit.h"

namespace shelltest
{
// A plain 640x360 picture at `path`; the path.
inline std::string WriteCoverPicture(const std::string& path)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 90));
    image.save(QString::fromStdString(path));
    return path;
}

// Answers the next modal of the go-live flow. `seen` (when given) is set once
// the cover dialog was the one answered.
inline void AnswerCoverDialog(const std::string& picture, const QString& title, bool* seen,
                              std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    testsupport::AnswerNextModal(
        [picture, title, seen](QWidget* dialog)
        {
            auto* widget = dialog->findChild<CoverPhotoWidget*>();
            if (!widget)
            {
                testsupport::ClickChild(dialog, "okButton");
                return;
            }
            if (seen)
                *seen = true;
            widget->findChild<QLineEdit*>("titleEdit")->setText(title);
            CoverPhotoWidget::SetImageChooser([picture](QWidget*)
                                              { return QStringList{QString::fromStdString(picture)}; });
            testsupport::ClickChild(widget, "openImageButton");
            CoverPhotoWidget::SetImageChooser(nullptr);
            testsupport::ClickChild(widget, "okButton");
        },
        limit);
}
// Publishes in a reply of the lab's /control/rtmp that were accepted and have
// not ended.
inline int RunningPublishes(const rapidjson::Document& rtmp)
{
    int n = 0;
    if (rtmp.IsObject() && rtmp.HasMember("publishes"))
        for (const auto& p : rtmp["publishes"].GetArray())
            n += p["accepted"].GetBool() && (!p.HasMember("end_ms") || p["end_ms"].IsNull() ||
                                             (p["end_ms"].IsNumber() && p["end_ms"].GetInt64() == 0));
    return n;
}
}  // namespace shelltest
