/*
 * Starts the corvane-lab program as a child with its own state folder and endpoints file, then
 * waits until that file parses as a JSON object and reads the auth port, control URL and channel
 * port from it. The constructor runs __Start and, if it throws, stops any child already forked
 * before rethrowing. The destructor stops the child and removes the state folder only when this
 * object created it. Entry reparses the stored endpoints text on each call, and Control and
 * SignInCode send HTTP requests to the control URL read at start.
 */
#include "support/LabProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/ChildOfTest.h"

namespace corvane
{
namespace test
{
namespace
{
// A missing or unreadable file gives an empty string, which the start errors then carry as their
// log text.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits up to timeout for the child to end; true when it did, with its wait status.
bool WaitChild(pid_t pid, std::chrono::milliseconds timeout, int& status)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A do-while, so even a zero timeout polls the child once.
    do
    {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // ECHILD means the child is no longer there to wait for (already reaped), so waiting
        // longer would only spin until the timeout.
        if (done == pid || (done < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
}  // namespace

LabProcess::LabProcess() : LabProcess(Options()) {}

LabProcess::LabProcess(const Options& options)
{
    try
    {
        __Start(options);
    }
    catch (...)
    {
        // A fork may have succeeded before the throw (no endpoints file in time), so Stop ends
        // that child; with m_pid still -1, Stop returns at once.
        Stop();
        throw;
    }
}

LabProcess::~LabProcess()
{
    Stop();
    // Only a folder made by mkdtemp is removed; a state folder named in Options is left in place.
    if (m_ownState)
    {
        std::error_code ec;
        std::filesystem::remove_all(m_state, ec);
    }
}

std::string LabProcess::Program()
{
    const char* binary = std::getenv("CORVANE_BINARY_DIR");
    if (binary != nullptr && *binary != '\0')
        return std::string(binary) + "/bin/corvane-lab";
    // If read_symlink fails, exe is empty and the result is the relative path "corvane-lab".
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (exe.parent_path() / "corvane-lab").string();
}

void LabProcess::__Start(const Options& options)
{
    m_state = options.state;
    if (m_state.empty())
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-lab-XXXXXX";
        // mkdtemp replaces the XXXXXX in templ's own buffer, so templ holds the real folder name
        // afterwards.
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("LabProcess: cannot create a temporary folder");
        m_state = templ;
        m_ownState = true;
    }
    std::filesystem::create_directories(m_state);
    m_endpoints = m_state + "/endpoints.json";
    // A stale endpoints file from an earlier run in the same folder would otherwise be read as
    // this lab's at once.
    std::filesystem::remove(m_endpoints);

    std::vector<std::string> args{Program(), "--state", m_state, "--endpoints", m_endpoints, "--free-ports"};
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    const std::string logFile = m_state + "/lab.log";

    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls run in the child.
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until execv.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    m_pid = options.endWithStarter ? testsupport::ForkEndingWithParent() : fork();
    if (m_pid < 0)
        throw std::runtime_error("LabProcess: fork failed");
    if (m_pid == 0)
    {
        // If the log cannot be opened, the lab writes to the test program's own output streams.
        const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (log >= 0)
        {
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
        }
        // Sockets of the test program (a client's connections) must not live on in the lab.
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        // Exit code 127 marks a failed exec; the parent's loop then sees the child end at start
        // and throws with the log.
        _exit(127);
    }

    const auto end = std::chrono::steady_clock::now() + options.startTimeout;
    rapidjson::Document document;
    while (true)
    {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            // Cleared because this pid has just been reaped; Stop must not signal it.
            m_pid = -1;
            throw std::runtime_error("LabProcess: the lab ended at start: " + ReadFile(logFile));
        }
        // The lab writes the file whole (rename), so a file that is there is complete.
        if (std::filesystem::exists(m_endpoints))
        {
            m_text = ReadFile(m_endpoints);
            document.Parse(m_text.c_str());
            // A present file that is not yet a JSON object is read again on the next 20 ms round,
            // until startTimeout.
            if (!document.HasParseError() && document.IsObject())
                break;
        }
        if (std::chrono::steady_clock::now() >= end)
            throw std::runtime_error("LabProcess: no endpoints file in time: " + ReadFile(logFile));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto& labtest = document["labtest"];
    const auto& lab = document["lab"];
    m_authPort = labtest["auth_port"].GetInt();
    m_control = lab["control"].GetString();
    m_channelPort = lab["channel_port"].GetInt();
}

int LabProcess::Stop()
{
    if (m_pid <= 0)
        return -1;
    int status = 0;
    kill(m_pid, SIGTERM);
    // SIGTERM gets 10 s for a clean exit, then SIGKILL and another 10 s wait.
    if (!WaitChild(m_pid, std::chrono::seconds(10), status))
    {
        kill(m_pid, SIGKILL);
        WaitChild(m_pid, std::chrono::seconds(10), status);
    }
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string LabProcess::Entry(const std::string& name) const
{
    rapidjson::Document document;
    // Integer entries come back as decimal text; a missing entry, or one of another type, gives an
    // empty string.
    document.Parse(m_text.c_str());
    const auto& labtest = document["labtest"];
    const auto found = labtest.FindMember(name.c_str());
    if (found == labtest.MemberEnd())
        return std::string();
    if (found->value.IsString())
        return found->value.GetString();
    if (found->value.IsInt())
        return std::to_string(found->value.GetInt());
    return std::string();
}

int LabProcess::Control(const std::string& method, const std::string& path, const std::string& body,
                        std::string* reply) const
{
    // A new client for each call; any method other than GET or DELETE is sent as a POST with the
    // body as JSON.
    httplib::Client client(m_control);
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    httplib::Result result = method == "GET"      ? client.Get(path.c_str())
                             : method == "DELETE" ? client.Delete(path.c_str())
                                                  : client.Post(path.c_str(), body, "application/json");
    if (!result)
        return -1;
    if (reply != nullptr)
        *reply = result->body;
    return result->status;
}

std::string LabProcess::SignInCode(int userId) const
{
    std::string reply;
    // For user 100001 the body is {"user_id":100001}; any status but 200, or a reply without
    // "code", gives an empty string.
    if (Control("POST", "/control/signin", "{\"user_id\":" + std::to_string(userId) + "}", &reply) != 200)
        return std::string();
    rapidjson::Document document;
    document.Parse(reply.c_str());
    return document.IsObject() && document.HasMember("code") ? document["code"].GetString() : std::string();
}
}  // namespace test
}  // namespace corvane
