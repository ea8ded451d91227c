/*
 * Tests for the endpoint table, which reads endpoint sets from JSON text or a file. Select(true)
 * returns the "labtest" set and Select(false) returns the "production" set. Each set answers Get
 * with text, GetPort with a number and IsConfigured with whether an entry is present. Loading
 * tidies values: trailing slashes come off base addresses, and a relative CA path is joined to the
 * given folder. Entries that are missing, empty or of the wrong type stay unconfigured and are
 * logged by name when read. The default path comes from an environment variable, otherwise the
 * program folder, and the shipped file is checked against the lab layout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "ProgramTestSupport.h"
#include "src/logic/main/Endpoints.h"
#include "tests/support/BuiltFile.h"

using ManagerNS::CEndpointSet;
using ManagerNS::CEndpointTable;
using ManagerNS::Endpoint;

namespace
{
TEST(Endpoints, ReadsBothSetsWithTheirKinds)
{
    CEndpointTable table;
    // The second argument is the folder that relative paths are resolved against. The load still
    // succeeds with keys it does not use, such as the array-valued entry and the extra top-level
    // object.
    ASSERT_TRUE(table.LoadText(R"({
        "production": {"web_api": "https://api.example.invalid"},
        "labtest": {
            "auth_address": "127.0.0.1", "auth_port": 19200, "auth_host": "localhost",
            "web_api": "https://127.0.0.1:18089/", "ranking": "http://127.0.0.1:18802",
            "data": "http://127.0.0.1:8081//", "ca_file": "state/ca.pem",
            "something_new": [1, 2, 3]
        },
        "lab": {"control": "http://127.0.0.1:1"}
    })",
                               "/etc/corvane/"));
    // The two sets are read by name: true selects the "labtest" object and false selects
    // "production".
    const CEndpointSet& lab = table.Select(true);
    EXPECT_EQ(lab.Get(Endpoint::AuthAddress), "127.0.0.1");
    // A JSON number comes back through GetPort as an int.
    EXPECT_EQ(lab.GetPort(Endpoint::AuthPort), 19200);
    EXPECT_EQ(lab.Get(Endpoint::AuthHost), "localhost");
    // Base addresses lose their trailing "/": callers append their paths.
    EXPECT_EQ(lab.Get(Endpoint::WebApi), "https://127.0.0.1:18089");
    // Both slashes of the doubled trailing "//" are removed, not just one.
    EXPECT_EQ(lab.Get(Endpoint::Data), "http://127.0.0.1:8081");
    EXPECT_EQ(lab.Get(Endpoint::Ranking), "http://127.0.0.1:18802");
    // A relative CA file lies next to the endpoints file.
    EXPECT_EQ(lab.Get(Endpoint::CaFile), "/etc/corvane/state/ca.pem");
    // An entry missing from the set is simply unconfigured and does not make the load fail.
    EXPECT_FALSE(lab.IsConfigured(Endpoint::Content));

    const CEndpointSet& production = table.Select(false);
    EXPECT_EQ(production.Get(Endpoint::WebApi), "https://api.example.invalid");
    // The sets are independent: production names only web_api, so it does not borrow auth_port
    // from the lab-test set.
    EXPECT_FALSE(production.IsConfigured(Endpoint::AuthPort));
}

TEST(Endpoints, UnconfiguredEntryLogsItsNameAndAnswersEmpty)
{
    programtest::LogCapture log;
    CEndpointTable table;
    // An empty folder is given because no entry here is a relative path.
    ASSERT_TRUE(table.LoadText(R"({"labtest": {"ranking": "", "content": "http://127.0.0.1:1"}})", ""));
    const CEndpointSet& lab = table.Select(true);
    EXPECT_EQ(lab.Get(Endpoint::Ranking), "");  // empty counts as missing
    // A missing port reads as 0. Like Get, it logs the entry's JSON key.
    EXPECT_EQ(lab.GetPort(Endpoint::AuthPort), 0);
    // The text has no "production" object, yet Select(false) still returns a set, with every entry
    // unconfigured.
    EXPECT_EQ(table.Select(false).Get(Endpoint::SignIn), "");
    const std::string text = log.Text();
    EXPECT_NE(text.find("Endpoint ranking is not configured"), std::string::npos) << text;
    EXPECT_NE(text.find("Endpoint auth_port is not configured"), std::string::npos) << text;
    EXPECT_NE(text.find("Endpoint signin is not configured"), std::string::npos) << text;
    // Only entries that are read while unconfigured are logged; content is configured and is never
    // mentioned.
    EXPECT_EQ(text.find("Endpoint content"), std::string::npos) << text;
}

TEST(Endpoints, EntriesOfTheWrongTypeStayUnconfigured)
{
    programtest::LogCapture log;
    CEndpointTable table;
    // auth_port given as text is rejected, null is rejected, and 70000 is rejected because it is
    // above the largest port, 65535.
    ASSERT_TRUE(table.LoadText(R"({"labtest": {"auth_port": "19200", "web_api": 5, "auth_host": null,
                                                 "data": "http://127.0.0.1:8081"},
                                   "production": {"auth_port": 70000}})",
                               ""));
    EXPECT_FALSE(table.Select(true).IsConfigured(Endpoint::AuthPort));
    EXPECT_FALSE(table.Select(true).IsConfigured(Endpoint::WebApi));
    EXPECT_FALSE(table.Select(true).IsConfigured(Endpoint::AuthHost));
    EXPECT_TRUE(table.Select(true).IsConfigured(Endpoint::Data));
    EXPECT_FALSE(table.Select(false).IsConfigured(Endpoint::AuthPort));
    const std::string text = log.Text();
    // Type errors are logged as "set.key", so the same key in the two sets can be told apart.
    EXPECT_NE(text.find("labtest.auth_port is not a port number"), std::string::npos) << text;
    EXPECT_NE(text.find("labtest.web_api is not a text"), std::string::npos) << text;
    EXPECT_NE(text.find("production.auth_port is not a port number"), std::string::npos) << text;
}

TEST(Endpoints, TextThatIsNoObjectLeavesEverythingUnconfigured)
{
    // Each case is not a valid object of sets: empty text, an array, a truncated object, a bare
    // string, and a set whose value is a number.
    for (const char* text : {"", "[]", "{\"labtest\": {\"data\": \"x\"", "\"labtest\"", "{\"labtest\": 3}"})
    {
        CEndpointTable table;
        // A good load comes first, so the check shows that a failed load clears what was there
        // before and does not keep it.
        ASSERT_TRUE(table.LoadText(R"({"labtest": {"data": "http://127.0.0.1:1"}})", ""));
        table.LoadText(text, "");
        EXPECT_FALSE(table.Select(true).IsConfigured(Endpoint::Data)) << text;
    }
}

TEST(Endpoints, InMemorySet)
{
    // A set can be built in memory from entry/text pairs; a port is then text that GetPort parses.
    const CEndpointSet set({{Endpoint::Content, "http://127.0.0.1:5"}, {Endpoint::AuthPort, "17"}});
    EXPECT_EQ(set.Get(Endpoint::Content), "http://127.0.0.1:5");
    EXPECT_EQ(set.GetPort(Endpoint::AuthPort), 17);
    EXPECT_FALSE(set.IsConfigured(Endpoint::Avatar));
    // Trailing characters after the digits make the whole port invalid, so GetPort gives 0, not
    // 17.
    EXPECT_EQ(CEndpointSet({{Endpoint::AuthPort, "17x"}}).GetPort(Endpoint::AuthPort), 0);
}

TEST(Endpoints, MissingFileLeavesEverythingUnconfigured)
{
    programtest::LogCapture log;
    testsupport::TempDir dir;
    CEndpointTable table;
    // An unreadable file makes LoadFile return false and log the full path it tried.
    EXPECT_FALSE(table.LoadFile(dir / "absent.json"));
    EXPECT_FALSE(table.Select(true).IsConfigured(Endpoint::WebApi));
    EXPECT_NE(log.Text().find("Cannot read endpoints file=" + (dir / "absent.json")), std::string::npos);
}

TEST(Endpoints, EnvironmentNamesTheFile)
{
    const char* saved = std::getenv("CORVANE_ENDPOINTS");
    // The current value is copied before it is overwritten, so it can be restored at the end.
    const std::string keep = saved ? saved : "";
    ::setenv("CORVANE_ENDPOINTS", "/srv/lab/endpoints.json", 1);
    EXPECT_EQ(CEndpointTable::DefaultPath(), "/srv/lab/endpoints.json");
    ::unsetenv("CORVANE_ENDPOINTS");
    const std::string path = CEndpointTable::DefaultPath();
    // 15 is the length of "/endpoints.json", so this compares the path's last component.
    EXPECT_EQ(path.substr(path.size() - 15), "/endpoints.json");
    EXPECT_EQ(path.find("/tests/"), std::string::npos);  // the program folder, not the source tree
    if (saved)
        ::setenv("CORVANE_ENDPOINTS", keep.c_str(), 1);
}

// The repository's file, as copied next to the programs: the lab-test set on
// loopback with the lab's fixed ports, and nothing for production.
TEST(Endpoints, ShippedFileParses)
{
    // BuiltFile gives the path of the copy placed beside the test programs.
    const std::string file = std::string(corvanetest::BuiltFile("endpoints.json"));
    CEndpointTable table;
    ASSERT_TRUE(table.LoadFile(file));
    const CEndpointSet& lab = table.Select(true);
    EXPECT_EQ(lab.Get(Endpoint::AuthAddress), "127.0.0.1");
    EXPECT_EQ(lab.GetPort(Endpoint::AuthPort), 19200);
    EXPECT_EQ(lab.Get(Endpoint::WebApi), "https://127.0.0.1:18089");
    EXPECT_EQ(lab.Get(Endpoint::Ranking), "http://127.0.0.1:18802");
    EXPECT_EQ(lab.Get(Endpoint::Data), "http://127.0.0.1:8081");
    // Walks every Endpoint value below Count: the shipped lab-test set must configure each one,
    // and production must configure none.
    for (int i = 0; i < static_cast<int>(Endpoint::Count); ++i)
    {
        const Endpoint entry = static_cast<Endpoint>(i);
        EXPECT_TRUE(lab.IsConfigured(entry)) << ManagerNS::EndpointName(entry);
        EXPECT_FALSE(table.Select(false).IsConfigured(entry)) << ManagerNS::EndpointName(entry);
        const std::string value = lab.Get(entry);
        if (value.find("://") != std::string::npos)
        {
            // For any URL value, the loopback host must start right after "://", 3 characters past
            // its position.
            EXPECT_EQ(value.find("127.0.0.1"), value.find("://") + 3) << value;
        }
    }
}
}  // namespace
