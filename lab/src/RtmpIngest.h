#pragma once
// RTMP ingest: a private nginx with the RTMP module, started as a child with
// its own prefix and configuration in the state folder (daemon off, loopback
// port), whose on_publish hook asks the lab whether the stream key was issued;
// publishes are recorded to the state folder. The child is stopped by its
// process id. Without nginx or its RTMP module the lab runs on and reports the
// ingest as unavailable.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace httplib
{
class Server;
}

namespace Lab
{
struct LabContext;

struct PublishRecord
{
    std::string name;
    std::string args;
    std::string addr;
    int userId = 0;
    bool accepted = false;
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;  // 0 while publishing (or refused)
};

class RtmpIngest
{
public:
    explicit RtmpIngest(LabContext& context);
    ~RtmpIngest();
    RtmpIngest(const RtmpIngest&) = delete;
    RtmpIngest& operator=(const RtmpIngest&) = delete;

    // The hook routes (/rtmp/...) and control routes (/control/rtmp...) on the control site.
    void AddRoutes(httplib::Server& control);
    // Starts nginx on 127.0.0.1:port (0: a free port it picks) with hooks at
    // hookBase; false (with Reason) when unavailable.
    bool Start(int port, const std::string& hookBase);
    // The ingest's port (picked or given), also when it is unavailable.
    int Port() const;
    void Stop();

    bool Available() const;
    std::string Reason() const;
    std::vector<PublishRecord> Publishes() const;
    bool DropPublisher(const std::string& name);

private:
    // One start of nginx on m_port; m_pid stays set when nginx did not end.
    bool __Launch(const std::string& hookBase);
    bool __OnPublish(const std::map<std::string, std::string>& form);
    void __OnPublishDone(const std::map<std::string, std::string>& form);

    LabContext& m_context;
    mutable std::mutex m_lock;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_controlPort = 0;  // nginx's own rtmp_control endpoint
    bool m_available = false;
    std::string m_reason = "not started";
    std::vector<PublishRecord> m_publishes;
};
}  // namespace Lab
