/*
 * Parses the endpoints JSON into two fixed-size sets indexed by the Endpoint enumeration, using a
 * name-and-kind table whose order must match that enumeration. LoadFile reads the file and works
 * out the folder for relative paths. LoadText fills the production and lab-test sets from their
 * named objects. ReadEntry checks and rewrites each value by its kind. The process-wide table is
 * read once, on the first call to AppEndpointTable.
 */
#include "src/logic/main/Endpoints.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brannic/fs/ProgramFolder.h"
#include "src/GUI/src/log/Logger.h"
#include "src/logic/main/StartupSetting.h"

namespace ManagerNS
{
namespace
{
// The kind decides how ReadEntry checks and rewrites a value: a port must be an integer, a URL
// loses trailing slashes, a path becomes absolute, and text is kept as it is.
enum class Kind
{
    Text,
    Port,
    Url,
    Path
};

struct EntryInfo
{
    const char* name;
    Kind kind;
};

// In the order of the enumeration.
const EntryInfo kEntries[] = {
    {"auth_address", Kind::Text}, {"auth_port", Kind::Port}, {"auth_host", Kind::Text},
    {"web_api", Kind::Url},       {"ranking", Kind::Url},    {"content", Kind::Url},
    {"avatar", Kind::Url},        {"data", Kind::Url},       {"signin", Kind::Url},
    {"topup", Kind::Url},         {"live_page", Kind::Url},  {"rtmp_test", Kind::Url},
    {"ca_file", Kind::Path},
};
// Adding an endpoint without a name here fails the build instead of shifting every later name onto
// the wrong entry.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == static_cast<size_t>(Endpoint::Count),
              "one name per endpoint");

size_t Index(Endpoint entry)
{
    return static_cast<size_t>(entry);
}

// The entry's value as stored, or empty with an ERROR line when the member has
// the wrong type.
std::string ReadEntry(const rapidjson::Value& member, const EntryInfo& info, const std::string& folder,
                      const char* setName)
{
    if (info.kind == Kind::Port)
    {
        // A port is a JSON number but is stored as text like every other entry: 8443 becomes
        // "8443", while the string "8443" or the number 70000 is rejected.
        if (member.IsInt() && member.GetInt() > 0 && member.GetInt() <= 65535)
            return std::to_string(member.GetInt());
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoint %s.%s is not a port number", setName, info.name);
        return std::string();
    }
    if (!member.IsString())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoint %s.%s is not a text", setName, info.name);
        return std::string();
    }
    std::string value(member.GetString(), member.GetStringLength());
    if (info.kind == Kind::Url)
    {
        while (!value.empty() && value.back() == '/')
            value.pop_back();
    }
    else if (info.kind == Kind::Path && !value.empty() && value.front() != '/')
    {
        // The folder ends in "/" when it is not empty, because LoadFile keeps the slash. So
        // "certs/ca.pem" with folder "/opt/app/" gives "/opt/app/certs/ca.pem". An empty value
        // stays empty, and so unconfigured.
        value = folder + value;
    }
    return value;
}

CEndpointSet ReadSet(const rapidjson::Value& root, const char* setName, const std::string& folder)
{
    CEndpointSet set;
    const auto found = root.FindMember(setName);
    // A missing set is not an error; all of its entries simply stay unconfigured.
    if (found == root.MemberEnd())
        return set;
    if (!found->value.IsObject())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoint set %s is not an object", setName);
        return set;
    }
    for (size_t i = 0; i < static_cast<size_t>(Endpoint::Count); ++i)
    {
        const auto member = found->value.FindMember(kEntries[i].name);
        if (member != found->value.MemberEnd())
            set.Set(static_cast<Endpoint>(i), ReadEntry(member->value, kEntries[i], folder, setName));
    }
    return set;
}
}  // namespace

const char* EndpointName(Endpoint entry)
{
    // An out-of-range value, such as Count, answers "?" instead of reading past the table.
    return Index(entry) < static_cast<size_t>(Endpoint::Count) ? kEntries[Index(entry)].name : "?";
}

CEndpointSet::CEndpointSet(const std::map<Endpoint, std::string>& entries)
{
    for (const auto& entry : entries)
        Set(entry.first, entry.second);
}

void CEndpointSet::Set(Endpoint entry, std::string value)
{
    if (Index(entry) < m_entries.size())
        m_entries[Index(entry)] = std::move(value);
}

bool CEndpointSet::IsConfigured(Endpoint entry) const
{
    return Index(entry) < m_entries.size() && !m_entries[Index(entry)].empty();
}

std::string CEndpointSet::Get(Endpoint entry) const
{
    if (!IsConfigured(entry))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoint %s is not configured", EndpointName(entry));
        return std::string();
    }
    return m_entries[Index(entry)];
}

int CEndpointSet::GetPort(Endpoint entry) const
{
    const std::string text = Get(entry);
    if (text.empty())
        return 0;
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    // The parse must reach the end of the text, so "80x" fails. ReadEntry has already checked file
    // values, but Set can store any text.
    if (*end != '\0' || port <= 0 || port > 65535)
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoint %s is not a port number", EndpointName(entry));
        return 0;
    }
    return static_cast<int>(port);
}

bool CEndpointTable::LoadText(const std::string& json, const std::string& folder)
{
    // Both sets are cleared first, so a failed parse leaves nothing from an earlier load.
    m_production = CEndpointSet();
    m_labTest = CEndpointSet();
    rapidjson::Document doc;
    doc.Parse(json.data(), json.size());
    if (doc.HasParseError() || !doc.IsObject())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoints are no JSON object (offset %u)",
                  static_cast<unsigned>(doc.GetErrorOffset()));
        return false;
    }
    m_production = ReadSet(doc, "production", folder);
    m_labTest = ReadSet(doc, "labtest", folder);
    return true;
}

bool CEndpointTable::LoadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in.is_open())
        text << in.rdbuf();
    // bad() catches a read error after the file has opened. An empty file gets past this check and
    // then fails in LoadText as no JSON object.
    if (!in.is_open() || in.bad())
    {
        m_production = CEndpointSet();
        m_labTest = CEndpointSet();
        LOG_WRITE(LOG_LEVEL_ERROR, "Cannot read endpoints file=%s", path.c_str());
        return false;
    }
    const size_t slash = path.rfind('/');
    // For example, "/etc/app/endpoints.json" gives the folder "/etc/app/", while a bare
    // "endpoints.json" gives an empty folder, so a relative CA path stays relative.
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (!LoadText(text.str(), folder))
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Endpoints file=%s is unusable", path.c_str());
        return false;
    }
    LOG_WRITE(LOG_LEVEL_INFO, "Endpoints from %s", path.c_str());
    return true;
}

std::string CEndpointTable::DefaultPath()
{
    if (const char* named = std::getenv("CORVANE_ENDPOINTS"); named != nullptr && *named != '\0')
        return named;
    return ORLUTIL::FS::ProgramFolderNative() + "endpoints.json";
}

const CEndpointTable& AppEndpointTable()
{
    // Built once as a function-local static. A failed load is kept as well, leaving every entry
    // unconfigured for the whole run.
    static const CEndpointTable table = [] {
        CEndpointTable loaded;
        loaded.LoadFile(CEndpointTable::DefaultPath());
        return loaded;
    }();
    return table;
}

const CEndpointSet& AppEndpoints()
{
    return AppEndpointTable().Select(AppStartupSetting().bLabTest);
}
}  // namespace ManagerNS
