/*
 * Thin functions behind the picture-request templates. Request hands the callback to the resource
 * manager singleton, RepostToGui moves a finished request onto the GUI thread through a queued
 * slot call, and LoadPicture turns the request into a pixmap.
 */
#include "src/GUI/src/widgets/PictureRequest.h"

#include <QString>

#include "src/GUI/src/notify/NotifyGui.h"
#include "src/GUI/src/widgets/ImageHelpers.h"
#include "src/logic/res/ResManager.h"

namespace PictureNS
{
bool Request(int resourceType, const std::string& id, std::function<void(CDownloadReq)> callback)
{
    return ManagerNS::CResManager::Instance()->RequestResource(resourceType, id, std::move(callback), false);
}

bool RepostToGui(QObject* owner, const char* slot, const CDownloadReq& req)
{
    if (NotifyNS::IsGuiThread())
        return false;
    // Registered once, on the first repost, so that the queued call can copy a CDownloadReq across
    // threads.
    static const int registered = qRegisterMetaType<CDownloadReq>("CDownloadReq");
    (void)registered;
    if (!QMetaObject::invokeMethod(owner, slot, Qt::QueuedConnection, Q_ARG(CDownloadReq, req)))
        NotifyNS::ReportRepostFailure(owner, slot);
    return true;
}

QPixmap LoadPicture(const CDownloadReq& req)
{
    if (!req.bSuccess)
        return QPixmap();
    const std::wstring path = req.GetFilePath();
    if (path.empty())
        return QPixmap();
    return LoadPixmapFile(QString::fromStdWString(path));
}
}  // namespace PictureNS
