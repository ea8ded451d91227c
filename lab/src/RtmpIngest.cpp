/*
 * Runs an nginx process with the RTMP module as the lab's RTMP ingest and tracks who publishes to
 * it. Start writes a config into the state folder, forks and execs nginx, and waits until it is
 * really serving; nginx then posts every publish start and end to hookBase, so AddRoutes must be
 * registered on the server that address points to. The hooks record each attempt as a
 * PublishRecord and decide acceptance from the directory's stream keys, while the control routes
 * list the records and drop publishers through nginx's own HTTP control port. One mutex guards the
 * process id, ports, status and records; Stop and DropPublisher release it before waiting on
 * nginx.
 */
#include "RtmpIngest.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <httplib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "EndpointsFile.h"
#include "LabContext.h"

namespace Lab
{
namespace
{
const char* const kNginx = "/usr/sbin/nginx";
const char* const kRtmpModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
// The fixed test stream ("-teststream") is always let in.
const char* const kTestStream = "hks";

bool CanConnect(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// True once the pid file holds that pid.
bool PidFileNames(const std::string& path, pid_t pid)
{
    // A missing or unreadable file, or one holding another number, counts as not written yet.
    std::ifstream file(path);
    pid_t written = -1;
    return file >> written && written == pid;
}

std::map<std::string, std::string> Form(const httplib::Request& req)
{
    std::map<std::string, std::string> form;
    // Query and form parameters are flattened into a map; for a repeated name the later value
    // wins.
    for (const auto& param : req.params) form[param.first] = param.second;
    return form;
}

std::string Field(const std::map<std::string, std::string>& form, const char* name)
{
    const auto found = form.find(name);
    return found == form.end() ? std::string() : found->second;
}

std::string Config(const std::string& prefix, int port, int controlPort, const std::string& hookBase)
{
    std::string user;
    // A user line naming root's account is emitted only when the lab runs as root.
    if (geteuid() == 0)
    {
        // Workers would drop to "nobody" and could not write the recordings.
        if (const passwd* entry = getpwuid(0))
            user = std::string("user ") + entry->pw_name + ";\n";
    }
    // The http block exists only for the rtmp_control location on controlPort, which DropPublisher
    // calls; its temp folders all point under prefix/tmp, which __Launch creates.
    const std::string tmp = prefix + "/tmp";
    // One process: a worker forked by a master would outlive a lab killed
    // outright (only the process the lab starts dies with it) and keep the
    // ingest's port.
    return user + "daemon off;\nmaster_process off;\n" + "pid " + prefix +
           "/nginx.pid;\nerror_log " + prefix + "/logs/error.log info;\nload_module " + kRtmpModule +
           ";\nevents { worker_connections 512; }\n"
           "rtmp {\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
           ";\n    chunk_size 4096;\n    notify_method post;\n"
           "    application live {\n      live on;\n      record all;\n      record_path " + prefix +
           "/recordings;\n      record_unique on;\n      on_publish " + hookBase + "/rtmp/on_publish;\n" +
           "      on_publish_done " + hookBase + "/rtmp/on_publish_done;\n    }\n  }\n}\n" +
           "http {\n  access_log off;\n  client_body_temp_path " + tmp + "/body;\n  proxy_temp_path " + tmp +
           "/proxy;\n  fastcgi_temp_path " + tmp + "/fastcgi;\n  uwsgi_temp_path " + tmp + "/uwsgi;\n  scgi_temp_path " +
           tmp + "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(controlPort) +
           ";\n    location /control { rtmp_control all; }\n  }\n}\n";
}
}  // namespace

RtmpIngest::RtmpIngest(LabContext& context) : m_context(context) {}

RtmpIngest::~RtmpIngest() { Stop(); }

bool RtmpIngest::Start(int port, const std::string& hookBase)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!std::filesystem::exists(kNginx) || !std::filesystem::exists(kRtmpModule))
    {
        // A port is still chosen so that Port() and the control API report one, although nothing
        // listens on it.
        m_port = port != 0 ? port : ReserveFreePort();
        m_reason = "nginx with the RTMP module is not installed (nginx-light, libnginx-mod-rtmp)";
        return false;
    }
    // A port picked here was free a moment ago, not when nginx binds it: another
    // program may have taken it (or nginx's control port) meanwhile. nginx then
    // ends at start, and fresh ports are tried.
    for (int attempt = 0;; ++attempt)
    {
        // A fixed port is reused on every attempt; only port 0 gets a fresh one each time.
        m_port = port != 0 ? port : ReserveFreePort();
        if (__Launch(hookBase))
            return true;
        // At most three attempts, retried only when nginx ended at start or fork failed (m_pid not
        // positive); a timeout leaves a live pid and returns false at once.
        if (m_pid > 0 || attempt == 2)
            return false;
    }
}

bool RtmpIngest::__Launch(const std::string& hookBase)
{
    const int port = m_port;
    const std::string prefix = m_context.stateFolder + "/nginx";
    for (const char* folder : {"", "/conf", "/logs", "/recordings", "/tmp"})
        std::filesystem::create_directories(prefix + folder);
    // A fresh control port is reserved on every launch, so a retry also gets a new one.
    m_controlPort = ReserveFreePort();
    const std::string config = prefix + "/conf/nginx.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        out << Config(prefix, port, m_controlPort, hookBase);
    }
    std::vector<std::string> args{kNginx, "-p", prefix + "/", "-c", config, "-e", prefix + "/logs/error.log"};
    std::vector<char*> argv;
    // argv points into args, which must outlive the execv call.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::string log = prefix + "/logs/nginx.out";
    // nginx writes its pid once every socket of its own is bound: a pid file
    // left by an earlier run of the lab must not count.
    const std::string pidFile = prefix + "/nginx.pid";
    std::filesystem::remove(pidFile);
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
    {
        m_reason = "fork failed";
        return false;
    }
    if (m_pid == 0)
    {
        // nginx must not outlive a lab that was killed outright.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the lab died between fork and prctl, the death signal would never come; the child
        // then has a new parent and gives up.
        if (getppid() != parent)
            _exit(1);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
        {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        // The lab's own listening sockets must not live on in nginx.
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent sees the exit in its polling loop and reports
        // that nginx ended at start.
        _exit(127);
    }
    // Polls every 20 ms for up to 30 s, with m_lock held by Start throughout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end)
    {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            m_reason = "nginx ended at start; see " + prefix + "/logs/error.log";
            return false;
        }
        // Listening alone proves little: nginx listens while it still retries
        // a port it could not bind, and another program may hold this one.
        if (PidFileNames(pidFile, m_pid) && CanConnect(port))
        {
            m_available = true;
            m_reason.clear();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_reason = "nginx did not listen in time";
    return false;
}

void RtmpIngest::Stop()
{
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pid = m_pid;
        m_pid = -1;
        m_available = false;
    }
    if (pid <= 0)
        return;
    kill(pid, SIGQUIT);  // graceful: finishes the recordings
    // Waits up to 5 s for nginx to exit, then kills it and reaps it so no zombie is left.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() >= end)
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int RtmpIngest::Port() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_port;
}

bool RtmpIngest::Available() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_available;
}

std::string RtmpIngest::Reason() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reason;
}

std::vector<PublishRecord> RtmpIngest::Publishes() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_publishes;
}

bool RtmpIngest::__OnPublish(const std::map<std::string, std::string>& form)
{
    PublishRecord record;
    record.name = Field(form, "name");
    record.addr = Field(form, "addr");
    record.startMs = NowMs();
    // nginx passes the query of the publish address as further fields.
    static const char* const kOwnFields[] = {"app", "flashver", "swfurl", "tcurl", "pageurl", "addr",
                                             "clientid", "call", "name", "type", "args"};
    // Every field outside kOwnFields is joined into args as name=value pairs in the map's
    // alphabetical order: fields app=live, name=abc, b=2, a=1 give "a=1&b=2".
    for (const auto& field : form)
    {
        bool own = false;
        for (const char* known : kOwnFields) own = own || field.first == known;
        if (!own)
            record.args += (record.args.empty() ? "" : "&") + field.first + "=" + field.second;
    }
    // nginx's own args field is used only when no extra field arrived.
    if (record.args.empty())
        record.args = Field(form, "args");
    // The directory lookup runs before m_lock is taken.
    const std::optional<int> user = m_context.directory.UserOfStreamKey(record.name);
    record.userId = user ? *user : 0;
    // Refused attempts are recorded too, with userId 0 unless the stream key belongs to a user;
    // only app "live" with a known key or the test stream is accepted.
    record.accepted = Field(form, "app") == "live" && (user.has_value() || record.name == kTestStream);
    std::lock_guard<std::mutex> guard(m_lock);
    m_publishes.push_back(record);
    return record.accepted;
}

void RtmpIngest::__OnPublishDone(const std::map<std::string, std::string>& form)
{
    const std::string name = Field(form, "name");
    std::lock_guard<std::mutex> guard(m_lock);
    // Searches newest first, so of several open accepted publishes under one name only the latest
    // is closed; refused ones never get an end time.
    for (auto it = m_publishes.rbegin(); it != m_publishes.rend(); ++it)
    {
        if (it->name == name && it->accepted && it->endMs == 0)
        {
            it->endMs = NowMs();
            break;
        }
    }
}

bool RtmpIngest::DropPublisher(const std::string& name)
{
    int port = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns false without any request while nginx is not serving.
        if (!m_available)
            return false;
        port = m_controlPort;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::seconds(5));
    client.set_read_timeout(std::chrono::seconds(5));
    const httplib::Params params{{"app", "live"}, {"name", name}};
    // Blocks up to 5 s to connect and 5 s to read, without m_lock, so other calls are not held up
    // meanwhile.
    auto reply = client.Get("/control/drop/publisher", params, httplib::Headers());
    // nginx answers how many it dropped.
    return reply && reply->status == 200 && reply->body != "0";
}

void RtmpIngest::AddRoutes(httplib::Server& control)
{
    control.Post("/rtmp/on_publish",
                 [this](const httplib::Request& req, httplib::Response& res)
                 {
                     const bool accepted = __OnPublish(Form(req));
                     // A 403 answer makes nginx drop the publishing connection, so a refused
                     // stream never starts.
                     res.status = accepted ? 200 : 403;
                     res.set_content(accepted ? "ok" : "refused", "text/plain");
                 });
    control.Post("/rtmp/on_publish_done",
                 [this](const httplib::Request& req, httplib::Response& res)
                 {
                     __OnPublishDone(Form(req));
                     res.set_content("ok", "text/plain");
                 });
    control.Get("/control/rtmp",
                [this](const httplib::Request&, httplib::Response& res)
                {
                    QJsonArray list;
                    for (const PublishRecord& p : Publishes())
                    {
                        list.append(QJsonObject{{"name", QString::fromStdString(p.name)},
                                                {"args", QString::fromStdString(p.args)},
                                                {"addr", QString::fromStdString(p.addr)},
                                                {"user_id", p.userId},
                                                {"accepted", p.accepted},
                                                {"start_ms", static_cast<double>(p.startMs)},
                                                {"end_ms", static_cast<double>(p.endMs)}});
                    }
                    int port = 0;
                    {
                        std::lock_guard<std::mutex> guard(m_lock);
                        port = m_port;
                    }
                    // available and reason tell whether nginx is up and, if not, why; publishes
                    // lists refused attempts as well as accepted ones, with end_ms 0 while a
                    // stream is still open.
                    const QJsonObject o{{"available", Available()},
                                        {"reason", QString::fromStdString(Reason())},
                                        {"port", port},
                                        {"recordings", QString::fromStdString(m_context.stateFolder + "/nginx/recordings")},
                                        {"publishes", list}};
                    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
                });
    control.Post("/control/rtmp/drop",
                 [this](const httplib::Request& req, httplib::Response& res)
                 {
                     // A body that is not a JSON object, or lacks name, leads to an empty name;
                     // the route answers 404 whenever nothing was dropped.
                     const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
                     const bool dropped = DropPublisher(o.value("name").toString().toStdString());
                     res.status = dropped ? 200 : 404;
                     res.set_content(QJsonDocument(QJsonObject{{"dropped", dropped}}).toJson(QJsonDocument::Compact).toStdString(),
                                     "application/json");
                 });
}
}  // namespace Lab
