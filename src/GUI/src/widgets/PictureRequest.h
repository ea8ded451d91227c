#pragma once
// Pictures that a widget asks the resource manager for. The request keeps the
// widget only through a guarded pointer, so a picture that arrives after the
// widget is gone (a row removed from its list, a closed popup) is dropped. The
// widget's picture slot begins with
//
//   void SendGiftWidget::__OnUpdateImage(CDownloadReq req)
//   {
//       if (PictureNS::RepostToGui(this, "__OnUpdateImage", req))
//           return;
//       ... GUI thread from here on ...
//   }
//
// and is requested with
//
//   PictureNS::RequestPicture(5, "0/" + std::to_string(giftId), this, &SendGiftWidget::__OnUpdateImage);
#include <QMetaType>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <string>

#include "src/app/helper/DownloadReq.h"

Q_DECLARE_METATYPE(CDownloadReq)

namespace PictureNS
{
// Asks the resource manager (never blocking). True when the picture was in the
// cache and the callback has already run.
bool Request(int resourceType, const std::string& id, std::function<void(CDownloadReq)> callback);

// Requests the picture for `widget`; `slot` runs with the finished request
// while the widget lives and never after it has been destroyed.
template <class W>
bool RequestPicture(int resourceType, const std::string& id, W* widget, void (W::*slot)(CDownloadReq))
{
    QPointer<W> guard(widget);
    return Request(resourceType, id,
                   [guard, slot](CDownloadReq req)
                   {
                       if (W* target = guard.data())
                           (target->*slot)(req);
                   });
}

// As above for a widget that shows one thing after another (a list row handed
// from row to row): the picture is dropped as well when the widget's count of
// things shown, `shown`, has moved on since the request; `late`, when given,
// runs instead with such a picture. The resource manager answers on the GUI
// thread.
template <class W>
bool RequestPicture(int resourceType, const std::string& id, W* widget, void (W::*slot)(CDownloadReq),
                    unsigned W::*shown, void (W::*late)(CDownloadReq) = nullptr)
{
    QPointer<W> guard(widget);
    const unsigned asked = widget->*shown;
    return Request(resourceType, id,
                   [guard, slot, shown, asked, late](CDownloadReq req)
                   {
                       W* target = guard.data();
                       if (target == nullptr)
                           return;
                       if (target->*shown == asked)
                           (target->*slot)(req);
                       else if (late != nullptr)
                           (target->*late)(req);
                   });
}

// Off the GUI thread: queues the slot named `slot` on `owner` with the request
// (Qt drops the call when the owner is deleted first) and returns true. On the
// GUI thread: false, the caller goes on.
bool RepostToGui(QObject* owner, const char* slot, const CDownloadReq& req);

// The request's file as a picture; null when the request failed or the file
// does not load.
QPixmap LoadPicture(const CDownloadReq& req);
}  // namespace PictureNS
