#pragma once
// The promotion banners of the home page: a JSON document on the content server
// ({"banners":[{"link":..,"img":..}, ...]}) read once at start-up. When the list
// is ready UpdateAdvBanner is raised and the carousel reads vecBanners.
#include <istream>
#include <string>
#include <vector>

#include "brannic/download/DownloadTask.h"
#include "src/app/network/SingletonSupport.h"

struct AdvBannerInfo
{
    // Address opened on a click: http or https only, else empty.
    std::string link;
    // Image address, fetched as resource type 18.
    std::string img;
};

namespace ManagerNS
{
class CAdvBannerManager : public CSingletonSupportT<CAdvBannerManager>
{
    friend class CSingletonSupportT<CAdvBannerManager>;

public:
    // GUI thread, once the task queues run: starts the download.
    void Init();

    // In document order; read by the banner carousel on the GUI thread.
    std::vector<AdvBannerInfo> vecBanners;

    // GUI thread.
    void __OnDownloadComplete(ORLUTIL::CDownloadTask task);
    bool __ParseAdvConfig(std::istream& stream);

private:
    CAdvBannerManager() = default;
    ~CAdvBannerManager() = default;
};
}  // namespace ManagerNS
