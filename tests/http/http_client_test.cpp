// HttpClient against real loopback HTTP and HTTPS servers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>

#include "TestServer.h"
#include "brannic/http/HttpClient.h"
#include "support/TempDir.h"
#include "support/TestCa.h"

using corvane::test::Route;
using corvane::test::TestServer;
using ORLUTIL::HttpClient;

namespace
{
// Only status and body are set; the other Route fields keep their defaults, so callers add a
// location, a delay or gating on the returned copy.
Route Reply(int status, const std::string& body)
{
    Route r;
    r.status = status;
    r.body = body;
    return r;
}

// A loopback port with nothing listening: bound, read back, closed.
int UnusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose any free port. The number it picked is known only after
    // getsockname writes it back into addr.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // sin_port is in network byte order, so ntohs turns it into the number that goes into URLs.
    return ntohs(addr.sin_port);
}

// The name is joined straight onto gtest's TempDir, so it must not start with a separator. Binary
// mode keeps embedded NUL bytes. The temporary stream is flushed and closed at the end of the
// statement, before the path is returned.
std::string TempFile(const std::string& name, const std::string& content)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}
}  // namespace

// One client serves every case. get returns the HTTP status for any status it receives, and
// appends the body to whatever the response string already holds.
TEST(HttpClientGet, ResultTable)
{
    TestServer server;
    server.SetRoute("/ok", Reply(200, "hello"));
    server.SetRoute("/missing", Reply(404, "not here"));
    server.SetRoute("/broken", Reply(500, "server fault"));
    Route redirect = Reply(302, "moved");
    redirect.location = "/ok";
    server.SetRoute("/moved", redirect);

    struct Case
    {
        std::string path, prefill;
        int result;
        std::string response;
    };
    // The "pre-" case shows that get appends rather than replaces. The 302 case returns the
    // redirect's own status and body.
    const Case cases[] = {
        {"/ok", "", 200, "hello"},         {"/ok", "pre-", 200, "pre-hello"},  // appended, not replaced
        {"/missing", "", 404, "not here"}, {"/broken", "", 500, "server fault"},
        {"/moved", "", 302, "moved"},  // not followed
    };
    HttpClient client;
    for (const Case& c : cases)
    {
        std::string response = c.prefill;
        EXPECT_EQ(client.get(server.Url(c.path), response), c.result) << c.path;
        EXPECT_EQ(response, c.response) << c.path;
    }
    // The two fetches of /ok come from the two /ok cases. A third fetch would mean the 302 at
    // /moved had been followed.
    EXPECT_EQ(server.CountFor("/ok"), 2u);  // the redirect target was never fetched
    for (const auto& r : server.Requests())
    {
        EXPECT_EQ(r.method, "GET");
        EXPECT_FALSE(r.HasHeader("User-Agent")) << "requests carry no user agent";
    }
}

// A 1 second limit against a 5000 ms delay. Instead of an HTTP status, get returns libcurl's
// timeout code, 28, and leaves the response empty with no partial body.
TEST(HttpClientGet, SlowReplyTimesOut)
{
    TestServer server;
    Route slow = Reply(200, "late");
    slow.delayMs = 5000;
    server.SetRoute("/slow", slow);
    HttpClient client;
    client.setRequestTimeout(1);  // connection limit 1/2 = 0: libcurl's own default
    std::string response;
    EXPECT_EQ(client.get(server.Url("/slow"), response), 28);
    EXPECT_EQ(response, "");
}

// When no HTTP exchange happens, get returns the libcurl code: 7 when nothing listens on the port,
// and 1 when the scheme is refused.
TEST(HttpClientGet, TransferErrorsAreLibcurlCodes)
{
    HttpClient client;
    std::string response;
    EXPECT_EQ(client.get("http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", response), 7);
    // Only http and https: some URLs come from remote configuration.
    const std::string secret = TempFile("http_client_secret.txt", "secret");
    EXPECT_EQ(client.get("file://" + secret, response), 1);
    // The FTP port is closed, yet the result is 1 rather than 7, so the scheme is rejected before
    // any connect is tried.
    EXPECT_EQ(client.get("ftp://127.0.0.1:" + std::to_string(UnusedPort()) + "/x", response), 1);
    EXPECT_EQ(response, "");
}

TEST(HttpClientGet, RedirectToOtherSchemeIsReturnedNotFollowed)
{
    // The client never follows redirects; a Location to file:// is returned as is.
    TestServer server;
    Route redirect = Reply(301, "");
    redirect.location = "file:///etc/passwd";
    server.SetRoute("/r", redirect);
    HttpClient client;
    std::string response;
    EXPECT_EQ(client.get(server.Url("/r"), response), 301);
    EXPECT_EQ(response, "");
}

// GETs of one client keep their connection alive: one connection per host serves
// them all, and a GET made while another runs is not held up by it.
TEST(HttpClientGet, GetsToOneHostShareTheKeptConnection)
{
    // A second server lets the test check that a GET to another host does not close the kept
    // connection to the first.
    TestServer server;
    TestServer other;
    server.SetRoute("/a", Reply(200, "first host"));
    other.SetRoute("/b", Reply(200, "second host"));
    HttpClient client;
    for (int i = 0; i < 8; ++i)
    {
        std::string response;
        ASSERT_EQ(client.get(server.Url("/a"), response), 200) << i;
        EXPECT_EQ(response, "first host");
        // One GET to the other host is made in the middle of the sequence, at i == 4.
        if (i == 4)
        {
            std::string elsewhere;
            ASSERT_EQ(client.get(other.Url("/b"), elsewhere), 200);
            EXPECT_EQ(elsewhere, "second host");
        }
    }
    EXPECT_EQ(server.Requests().size(), 8u);
    // Eight requests over one connection show that the kept connection survived the other-host GET
    // at i == 4.
    EXPECT_EQ(server.Connections(), 1u);

    Route held = Reply(200, "held");
    // A gated route holds its reply until OpenGate, so a GET to it stays in flight.
    held.gated = true;
    server.SetRoute("/held", held);
    // The gate is closed before the thread starts, so the first GET surely blocks at the server.
    server.CloseGate();
    int heldResult = 0;
    std::thread first(
        [&]
        {
            std::string response;
            // heldResult is written only by this thread and is read only after join.
            heldResult = client.get(server.Url("/held"), response);
        });
    while (server.WaitingAtGate() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string response;
    // If the client ran its GETs one after another, this call would wait behind the held one and
    // never finish before OpenGate. Success here shows the two run side by side.
    EXPECT_EQ(client.get(other.Url("/b"), response), 200);
    server.OpenGate();
    first.join();
    EXPECT_EQ(heldResult, 200);
}

// The timeout is 1 second and the delay 4000 ms. If a copy lost the timeout, its get would wait
// the delay out and return 200 instead of 28.
TEST(HttpClientCopy, CopiesSettings)
{
    TestServer server;
    Route slow = Reply(200, "late");
    slow.delayMs = 4000;
    server.SetRoute("/slow", slow);
    HttpClient a;
    a.setRequestTimeout(1);
    HttpClient b(a);
    HttpClient c;
    c = a;
    // Self-assignment must not wipe the settings copied in on the previous line.
    c = c;  // self-assignment keeps the settings
    std::string response;
    EXPECT_EQ(b.get(server.Url("/slow"), response), 28);
    EXPECT_EQ(c.get(server.Url("/slow"), response), 28);
}

TEST(HttpClientPost, RawBody)
{
    TestServer server;
    server.SetRoute("/p", Reply(200, "done"));
    HttpClient client;

    std::string response;
    // An empty header string leaves the default form Content-Type, which is checked below.
    EXPECT_EQ(client.post(server.Url("/p"), std::string("plain"), response, ""), 200);
    EXPECT_EQ(response, "done");
    EXPECT_EQ(
        client.post(server.Url("/p"), std::string("{\"a\":1}"), response, "Content-Type: application/json"),
        200);
    // The explicit length 5 keeps the NUL inside the std::string. What the server actually
    // receives is checked below.
    EXPECT_EQ(client.post(server.Url("/p"), std::string("ab\0cd", 5), response, ""), 200);

    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "plain");
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[1].body, "{\"a\":1}");
    EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[2].body, "ab");  // the body is a C string: it ends at the NUL
}

TEST(HttpClientPost, FieldMap)
{
    TestServer server;
    server.SetRoute("/f", Reply(200, "ok"));
    HttpClient client;
    // "x y&z" is sent raw. Its space and ampersand are not encoded, so this "&" cannot be told
    // apart from a field separator.
    const std::unordered_map<std::string, std::string> fields = {{"a", "1"}, {"b", "2"}, {"c", "x y&z"}};
    std::string expected;
    // The expected body is built by walking the same unchanged map that post walks. Only the first
    // field gets no leading "&", e.g. "a=1&b=2&c=x y&z" in whatever order the map yields.
    for (const auto& f : fields) expected += (expected.empty() ? "" : "&") + f.first + "=" + f.second;
    std::string response;
    EXPECT_EQ(client.post(server.Url("/f"), fields, response, ""), 200);
    // An empty map still sends a POST, with an empty body.
    EXPECT_EQ(client.post(server.Url("/f"), std::unordered_map<std::string, std::string>(), response, ""),
              200);
    // "okok": both replies are appended to the same string.
    EXPECT_EQ(response, "okok");

    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, expected);  // map order, no URL encoding
    EXPECT_EQ(reqs[1].body, "");
    EXPECT_EQ(reqs[1].method, "POST");
}

TEST(HttpClientPost, MultipartWithFileAndFields)
{
    TestServer server;
    server.SetRoute("/upload", Reply(201, "stored"));
    // The explicit length keeps every byte after the embedded NUL. Building the string from the
    // literal alone would stop at "PNG".
    const std::string content("PNG\0\x01\x02 cover bytes", 19);
    // The file name contains a space, and it reaches the server unchanged as the part's filename.
    const std::string path = TempFile("cover photo.png", content);
    HttpClient client;
    std::string response;
    const std::unordered_map<std::string, std::string> fields = {{"uid", "42"}, {"token", "t-1"}};
    EXPECT_EQ(
        client.post(server.Url("/upload"), fields, "file", std::wstring(path.begin(), path.end()), response),
        201);
    EXPECT_EQ(response, "stored");

    const auto reqs = server.Requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("charset"), "utf-8");
    // With no Expect header, the body is sent at once and the client does not wait for a
    // 100-continue.
    EXPECT_FALSE(r.HasHeader("Expect"));
    ASSERT_EQ(r.parts.size(), 3u);
    // Keying the parts by name makes the checks independent of map order. Only the position of the
    // file part is checked, below.
    std::map<std::string, corvane::test::FilePart> byName;
    for (const auto& p : r.parts) byName[p.name] = p;
    EXPECT_EQ(byName["file"].filename, "cover photo.png");
    // The content type follows the .png extension of the uploaded file.
    EXPECT_EQ(byName["file"].contentType, "image/png");
    EXPECT_EQ(byName["file"].content, content);
    EXPECT_EQ(byName["uid"].content, "42");
    EXPECT_EQ(byName["uid"].filename, "");
    EXPECT_EQ(byName["token"].content, "t-1");
    EXPECT_EQ(r.parts[0].name, "file");  // the file part comes first
}

TEST(HttpClientPost, MultipartWithMissingFileFails)
{
    TestServer server;
    server.SetRoute("/upload", Reply(200, "stored"));
    HttpClient client;
    std::string response;
    const int result =
        client.post(server.Url("/upload"), {}, "file", L"/nonexistent/folder/none.png", response);
    EXPECT_NE(result, 200);
    // 26 is the code returned when the file to upload cannot be read. The request fails without an
    // HTTP status.
    EXPECT_EQ(result, 26);  // libcurl's read error
}

TEST(HttpClientWriteCallback, RefusesNullPointers)
{
    std::string out;
    char data[] = "abc";
    // onWriteData has libcurl's write-callback shape. It appends size * nmemb bytes, here 1 * 3,
    // and returns that count.
    EXPECT_EQ(HttpClient::onWriteData(data, 1, 3, &out), 3u);
    EXPECT_EQ(out, "abc");
    // With null data or a null target it returns a count other than size * nmemb, which libcurl
    // takes as a write error, and it leaves out untouched.
    EXPECT_NE(HttpClient::onWriteData(nullptr, 1, 3, &out), 3u);
    EXPECT_NE(HttpClient::onWriteData(data, 1, 3, nullptr), 3u);
    EXPECT_EQ(out, "abc");
}

// One TestCa is created for the whole suite in SetUpTestSuite and deleted in TearDownTestSuite.
// Tests only read its certificate and key paths.
class HttpClientTls : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_ca = new corvane::test::TestCa(); }
    static void TearDownTestSuite()
    {
        delete s_ca;
        s_ca = nullptr;
    }
    static corvane::test::TestCa* s_ca;
};
corvane::test::TestCa* HttpClientTls::s_ca = nullptr;

TEST_F(HttpClientTls, TrustedTestCaAccepted)
{
    TestServer server(s_ca->leafCert, s_ca->leafKey);
    server.SetRoute("/secure", Reply(200, "over tls"));
    HttpClient client;
    // The leaf is signed by the test CA, so the client needs that CA added for both the GET and
    // the POST to verify.
    client.setCaFile(s_ca->caCert);
    std::string response;
    EXPECT_EQ(client.get(server.Url("/secure"), response), 200);
    EXPECT_EQ(response, "over tls");
    EXPECT_EQ(client.post(server.Url("/secure"), std::string("x=1"), response, ""), 200);
}

TEST_F(HttpClientTls, UntrustedPeersRefused)
{
    struct Case
    {
        const char* what;
        std::string cert, key;
        bool trustCa;
    };
    // The first three cases trust the CA but present a bad certificate. The last presents a good
    // leaf to a client that was never given the CA.
    const Case cases[] = {
        {"self-signed", s_ca->selfSignedCert, s_ca->selfSignedKey, true},
        {"expired", s_ca->expiredCert, s_ca->expiredKey, true},
        {"wrong name", s_ca->wrongNameCert, s_ca->wrongNameKey, true},
        {"unknown authority", s_ca->leafCert, s_ca->leafKey, false},
    };
    for (const Case& c : cases)
    {
        TestServer server(c.cert, c.key);
        server.SetRoute("/secure", Reply(200, "must not arrive"));
        HttpClient client;
        if (c.trustCa)
            client.setCaFile(s_ca->caCert);
        std::string response;
        // 60 is libcurl's code for a peer certificate that fails verification.
        EXPECT_EQ(client.get(server.Url("/secure"), response), 60) << c.what;
        EXPECT_EQ(response, "") << c.what;
        // CountFor of 0 shows the handshake failed before any request reached the route.
        EXPECT_EQ(server.CountFor("/secure"), 0u) << c.what;
    }
}

TEST_F(HttpClientTls, AuthoritiesAreReadOncePerProcess)
{
    // The extra authority file is read by the first request that names it;
    // later requests use what was read, even with the file gone.
    testsupport::TempDir dir("http-ca");
    const std::string copy = dir.Path() + "/ca.pem";
    // The copy lets the test delete the file without touching the shared CA file the other tests
    // use.
    ASSERT_EQ(std::system(("cp '" + s_ca->caCert + "' '" + copy + "'").c_str()), 0);
    TestServer server(s_ca->leafCert, s_ca->leafKey);
    server.SetRoute("/secure", Reply(200, "over tls"));
    HttpClient client;
    client.setCaFile(copy);
    std::string response;
    ASSERT_EQ(client.get(server.Url("/secure"), response), 200);
    // Removing the copy after the first success means the next client can only succeed from
    // authorities read earlier in the process.
    ASSERT_EQ(std::remove(copy.c_str()), 0);
    HttpClient later;
    later.setCaFile(copy);
    EXPECT_EQ(later.get(server.Url("/secure"), response), 200);
    // Both requests reached the server, the second with the file already gone.
    EXPECT_EQ(server.CountFor("/secure"), 2u);
}

TEST_F(HttpClientTls, UnreadableCaFileFails)
{
    TestServer server(s_ca->leafCert, s_ca->leafKey);
    server.SetRoute("/secure", Reply(200, "x"));
    HttpClient client;
    client.setCaFile(::testing::TempDir() + "no-such-ca.pem");
    std::string response;
    // 77 is libcurl's code for a CA file that cannot be loaded. The server is never reached.
    EXPECT_EQ(client.get(server.Url("/secure"), response), 77);
    EXPECT_EQ(server.CountFor("/secure"), 0u);
}
