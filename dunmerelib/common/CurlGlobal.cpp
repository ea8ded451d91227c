// libcurl's global state is set up once when the library is loaded and torn
// down when it is unloaded, so no transfer ever races the global initialiser.
#include <curl/curl.h>

namespace Dunmere
{
namespace
{
struct CurlGlobal
{
    CurlGlobal() { curl_global_init(CURL_GLOBAL_ALL); }
    ~CurlGlobal() { curl_global_cleanup(); }
};
CurlGlobal g_curlGlobal;
}  // namespace
}  // namespace Dunmere
