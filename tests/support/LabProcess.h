#pragma once
// Starts the service lab (corvane-lab) as a child process for a test program:
// free loopback ports, a fresh temporary state folder (or one the test names),
// waits (bounded) for its endpoints file and stops it by its process id at the
// end. One lab per test program is the rule: start it in a test environment or
// a suite's SetUpTestSuite, not per test.
//
//   corvane::test::LabProcess lab;                      // throws when the lab does not come up
//   setenv("CORVANE_ENDPOINTS", lab.EndpointsFile().c_str(), 1);
//   std::string code = lab.SignInCode(100001);          // as the sign-in page would hand it out
//   lab.Control("POST", "/control/faults", R"({"server":"auth","action":"drop","match":"9"})");
//
// Compile LabProcess.cpp into the test program and link PkgConfig::HTTPLIB and
// corvane_rapidjson; add_dependencies(<test> corvane-lab).
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane
{
namespace test
{
class LabProcess
{
public:
    struct Options
    {
        std::string state;                   // empty: a fresh temporary folder, removed at the end
        std::vector<std::string> extraArgs;  // more command-line arguments of the lab
        std::chrono::milliseconds startTimeout{30000};
        // The lab ends when the thread that starts it ends (the test program
        // dies, say). Off for a lab started on a short-lived helper thread.
        bool endWithStarter = true;
    };

    LabProcess();
    explicit LabProcess(const Options& options);
    ~LabProcess();
    LabProcess(const LabProcess&) = delete;
    LabProcess& operator=(const LabProcess&) = delete;

    // SIGTERM, then SIGKILL after 10 s; waits for the child. The lab's exit
    // code (0 after a clean stop; sanitizer findings make it non-zero), -1 when
    // it was killed or had already been stopped.
    int Stop();

    // Path of build/bin/corvane-lab (CORVANE_BINARY_DIR, else beside the test program).
    static std::string Program();

    const std::string& StateFolder() const { return m_state; }
    const std::string& EndpointsFile() const { return m_endpoints; }
    pid_t Pid() const { return m_pid; }

    // A "labtest" entry of the endpoints file ("web_api", "ca_file", ...).
    std::string Entry(const std::string& name) const;
    int AuthPort() const { return m_authPort; }
    std::string CaFile() const { return Entry("ca_file"); }
    // Members of the file's "lab" object.
    std::string ControlUrl() const { return m_control; }
    int ChannelPort() const { return m_channelPort; }

    // Calls the control API; returns the HTTP status (-1 when no answer) and
    // puts the reply body into reply when given.
    int Control(const std::string& method, const std::string& path, const std::string& body = std::string(),
                std::string* reply = nullptr) const;
    // A fresh one-time login code for a user, as the sign-in page issues it.
    std::string SignInCode(int userId) const;

private:
    void __Start(const Options& options);

    std::string m_state;
    bool m_ownState = false;
    std::string m_endpoints;
    std::string m_text;  // the endpoints file as read
    std::string m_control;
    int m_authPort = 0;
    int m_channelPort = 0;
    pid_t m_pid = -1;
};
}  // namespace test
}  // namespace corvane
