// The embedded web server's request-path check, on the request target as a
// client sends it: the part before "?" is percent-decoded as the HTTP library
// does for the server, then judged as text and resolved in a real folder that
// holds files, a sub-folder and symbolic links leading in and out. Whatever the
// target, a path the check accepts has no dot, dot-dot or empty segment, no
// backslash and no NUL, and the file it resolves to lies inside the served
// folder: never the file beside it, never a folder whose name merely starts
// with the served folder's.
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/ScratchFolder.h"
#include "platform/webserver/ServedPath.h"

namespace
{
std::string& Root()
{
    static std::string root;
    return root;
}

std::string& RealRoot()
{
    static std::string real;
    return real;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string scratch = FuzzSupport::MakeScratchFolder("request-path");
    Root() = scratch + "/web";
    ::mkdir(Root().c_str(), 0700);
    ::mkdir((Root() + "/js").c_str(), 0700);
    ::mkdir((scratch + "/web-private").c_str(), 0700);
    std::ofstream(Root() + "/videoplayer.html") << "<html></html>";
    std::ofstream(Root() + "/js/player.js") << "void 0;";
    std::ofstream(scratch + "/secret.txt") << "outside";
    std::ofstream(scratch + "/web-private/key.txt") << "outside";
    // Links that lead out of the folder, and one that stays inside.
    if (::symlink("../secret.txt", (Root() + "/leak.txt").c_str()) != 0 ||
        ::symlink("..", (Root() + "/up").c_str()) != 0 ||
        ::symlink("../web-private", (Root() + "/private").c_str()) != 0 ||
        ::symlink("videoplayer.html", (Root() + "/index.html").c_str()) != 0)
        std::abort();
    char* real = ::realpath(Root().c_str(), nullptr);
    if (real == nullptr)
        std::abort();
    RealRoot() = real;
    ::free(real);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string target(reinterpret_cast<const char*>(data), size);
    const std::string path = httplib::detail::decode_url(target.substr(0, target.find('?')), false);

    std::string relative;
    if (PlatformNS::RelativeFilePath(path, relative))
    {
        if (relative != path.substr(1) || relative.find('\\') != std::string::npos ||
            relative.find('\0') != std::string::npos)
            std::abort();
        const std::string wrapped = "/" + relative + "/";
        if (wrapped.find("//") != std::string::npos || wrapped.find("/./") != std::string::npos ||
            wrapped.find("/../") != std::string::npos)
            std::abort();
    }

    const std::string served = PlatformNS::ServedFilePath(Root(), path);
    if (served.empty())
        return 0;
    const std::string inside = RealRoot() + "/";
    if (relative.empty() || served.size() <= inside.size() || served.compare(0, inside.size(), inside) != 0)
        std::abort();
    struct stat info;
    if (::stat(served.c_str(), &info) != 0)
        std::abort();
    return 0;
}
