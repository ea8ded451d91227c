#pragma once
// Where the service lives: one table of hosts, ports and base addresses that
// every address builder reads, with a production set and a lab-test set. The
// table comes from "endpoints.json" next to the program, or from the file that
// CORVANE_ENDPOINTS names. An entry that is missing or empty is not configured:
// asking for it logs an ERROR line naming it and answers empty, and the caller
// gives up without looking anything up.
#include <array>
#include <map>
#include <string>

namespace ManagerNS
{
enum class Endpoint
{
    AuthAddress,  // numeric IPv4 address of the authentication TLS server
    AuthPort,     // its port
    AuthHost,     // host name the authentication server's certificate is checked against
    WebApi,       // authentication web API (base address)
    Ranking,      // ranking service (base address)
    Content,      // content server (base address)
    Avatar,       // avatar server (base address)
    Data,         // file store (base address)
    SignIn,       // web sign-in site (base address)
    TopUp,        // top-up page
    LivePage,     // host of a broadcaster's watch page
    RtmpTest,     // the fixed RTMP test stream
    CaFile,       // extra CA file (PEM) to trust, absolute
    Count
};

// The entry's name in the endpoints file, e.g. "web_api".
const char* EndpointName(Endpoint entry);

// One set of entries. Copies are independent; reading is safe from any thread.
class CEndpointSet
{
public:
    // Nothing configured.
    CEndpointSet() = default;
    // A set built in memory (tests, tools). Values are taken as they stand.
    explicit CEndpointSet(const std::map<Endpoint, std::string>& entries);

    // Whether the entry holds a value; logs nothing.
    bool IsConfigured(Endpoint entry) const;
    // The entry's text. Unconfigured: an ERROR line naming the entry, and empty.
    std::string Get(Endpoint entry) const;
    // A port entry as a number. Unconfigured: the ERROR line, and 0.
    int GetPort(Endpoint entry) const;

    void Set(Endpoint entry, std::string value);

private:
    std::array<std::string, static_cast<size_t>(Endpoint::Count)> m_entries;
};

// Both sets, as read from one endpoints file.
class CEndpointTable
{
public:
    // Reads the file's JSON text. A relative "ca_file" is taken relative to
    // `folder`; URL entries lose a trailing "/". Unknown members are ignored. An
    // entry of the wrong type stays unconfigured with an ERROR line naming it.
    // False, with an ERROR line and both sets empty, when the text is no JSON
    // object.
    bool LoadText(const std::string& json, const std::string& folder);
    // Reads the named file; false with an ERROR line when it cannot be read.
    bool LoadFile(const std::string& path);

    const CEndpointSet& Select(bool labTest) const { return labTest ? m_labTest : m_production; }

    // $CORVANE_ENDPOINTS when set and not empty, else "endpoints.json" in the
    // program folder.
    static std::string DefaultPath();

private:
    CEndpointSet m_production;
    CEndpointSet m_labTest;
};

// The process-wide table, read from DefaultPath() on first use and kept for
// the run.
const CEndpointTable& AppEndpointTable();
// Its set for this run: lab test when the start-up settings say "-labtest".
const CEndpointSet& AppEndpoints();
}  // namespace ManagerNS
