#pragma once
// A small HTTP server that hands out the files of one folder to programs on
// this machine only. It listens on 127.0.0.1, answers GET and HEAD, checks the
// Host header against the bound port (so a web page elsewhere cannot reach it
// through a rebound name), lists no folder, and never serves anything whose real
// path lies outside the folder (dot segments, encoded dots, backslashes, NUL and
// symbolic links leading out are all refused).
#include <memory>
#include <string>

namespace PlatformNS
{
class IStaticWebServer
{
public:
    virtual ~IStaticWebServer() = default;

    // Binds 127.0.0.1 on the port (0: any free port). Returns the port bound,
    // or -1 when the listener cannot be created.
    virtual int Bind(int port) = 0;
    // Serves on the calling thread until Stop(); returns at once when not bound.
    virtual void Serve() = 0;
    // From any thread: makes Serve() return within about a second whatever the
    // clients do (open connections are shut down, idle or mid-request). Safe to
    // call before Serve() has started.
    virtual void Stop() = 0;
};

// `root` must be an absolute folder; files are looked up below its real path.
std::unique_ptr<IStaticWebServer> CreateStaticWebServer(const std::string& root);
}  // namespace PlatformNS
