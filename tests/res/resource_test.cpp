// The resource manager and its picture cache against the lab's content server
// and file store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "ResTestSupport.h"
#include "brannic/http/HttpClient.h"
#include "sorbel/Checksum.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/ResManager.h"

using ManagerNS::AppEndpoints;
using ManagerNS::CResManager;
using ManagerNS::Endpoint;
using PathNS::CPathManager;
using restest::U;
using restest::W;

namespace
{
// Base address of the lab's content server, read from the endpoint table. Expected addresses and
// the request paths counted in the lab journal are built on it.
std::string Content()
{
    return AppEndpoints().Get(Endpoint::Content);
}

// Accepts only lowercase hexadecimal digits, so "AB" fails. An empty string passes, which is why
// IsHexDigest checks the length first.
bool IsHex(const std::string& text)
{
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// A digest name: "~" and 32 hexadecimal digits, a form no plain name takes.
bool IsHexDigest(const std::string& name)
{
    // The size of 33 is the "~" plus 32 digits. For example, "~" followed by 32 zeros passes,
    // while a name of 32 digits without the "~", or with an uppercase digit, fails.
    return name.size() == 33 && name[0] == '~' && IsHex(name.substr(1));
}

// Sets a file's last-write time to `secondsAgo` before now (negative: the future).
void SetAge(const std::string& path, long secondsAgo)
{
    // utimensat takes two entries, access time then modification time, and both get the same
    // value. Flag 0 means the times are set on the file a symlink points to. ASSERT_EQ in a void
    // helper returns only from SetAge, not from the test.
    struct timespec times[2];
    times[0].tv_sec = std::time(nullptr) - secondsAgo;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0)) << path;
}

// A record of what one callback saw. calls counts how often it ran, so a test can tell "never
// answered" (0) from "answered with failure" (1, success false).
struct Result
{
    int calls = 0;
    bool success = false;
    std::wstring path;
};

class ResManagerTest : public ::testing::Test
{
protected:
    // Every test begins after restest::ClearLab(). The expiry test also calls it before each of
    // its cases.
    void SetUp() override { restest::ClearLab(); }

    // LoadResource / RequestResource recording into `into`.
    bool Load(int type, const std::string& id, Result& into, bool blocking = false)
    {
        // The callback holds `into` by reference, so each Result must outlive the callback's run.
        // The tests keep them as locals until WaitCalls or PumpFor returns. The return value is
        // LoadResource's own: the tests expect true when the answer came from an existing file,
        // and false when the request was queued or refused.
        return m_res.LoadResource(
            type, id,
            [&into](ORLUTIL::CDownloadTask t)
            {
                ++into.calls;
                into.success = t.bSuccess;
                into.path = t.strLocalPath;
            },
            blocking);
    }
    // Same contract as Load, for the download-request form. Here the path comes from
    // CDownloadReq::GetFilePath().
    bool Request(int type, const std::string& id, Result& into, bool blocking = false)
    {
        return m_res.RequestResource(
            type, id,
            [&into](CDownloadReq r)
            {
                ++into.calls;
                into.success = r.bSuccess;
                into.path = r.GetFilePath();
            },
            blocking);
    }
    // Runs the Qt event loop until every Result has at least one call. It returns false if
    // PumpUntil's bound runs out first. It does not notice extra calls, so tests pump a little
    // longer and then check calls == 1.
    static bool WaitCalls(const std::vector<Result*>& results)
    {
        return testsupport::PumpUntil(
            [&]
            {
                for (Result* r : results)
                    if (r->calls == 0)
                        return false;
                return true;
            });
    }

    // All tests share the one manager instance, along with any state it keeps between tests.
    CResManager& m_res = *CResManager::Instance();
};

struct TableRow
{
    int type;
    std::string id;
    std::string url;     // "" = no address; "=" = the identifier itself
    std::wstring folder;  // empty = no cache file
    std::string name;    // "#" = a hex digest + extension
    std::string extension;
};
}  // namespace

// Each row is checked twice: once for the address GetResourceUrl gives, and once for the cache
// path GetResourcePath gives. Rows whose folder is empty must get no cache path at all.
TEST_F(ResManagerTest, AddressAndCacheFilePerType)
{
    const std::string content = Content();
    const std::string avatar = AppEndpoints().Get(Endpoint::Avatar);
    const std::string store = AppEndpoints().Get(Endpoint::Data);
    const std::wstring sub = CPathManager::GetSubChannelImageFolder();
    const std::wstring gift = CPathManager::GetGiftFolder();
    const std::wstring other = CPathManager::GetOtherImageFolder();
    const std::wstring user = CPathManager::GetUserImageFolder();
    const std::vector<TableRow> rows = {
        {3, "77/2", avatar + "/avatar/subchannel/77/2.jpg", sub, "77.2", ".jpg"},
        {4, "http://127.0.0.1:9/cover/abc", "=", sub, "m_abc", ".jpg"},
        {4, "abc", "=", sub, "m_abc", ".jpg"},
        {5, "12/3", content + "/pimsel/kestova_pc/gift/p12/3.png", gift, "12.3", ".png"},
        {6, "http://127.0.0.1:9/x/pic.gif", "=", other, "pic.gif", ".jpg"},
        {13, "http://127.0.0.1:9/a.png", "=", user, "#", ".jpg"},
        {14, "12ab", store + "/avatar/12ab", user, "12ab", ".jpg"},
        {15, "face_1", "=", user, "face_1", ".jpg"},
        {16, "mission-5", content + "/pimsel/kestova_pc/other/mission-5.png", other, "mission-5", ".png"},
        {17, "vip3", content + "/pimsel/kestova_pc/bubble/vip3.png", other, "vip3", ".png"},
        {18, "http://127.0.0.1:9/img/b1.png", "=", other, "b1.png", ".png"},
        // Identifiers are escaped in a content host's path; only covers and
        // gift pictures keep their sub-folders, and none may climb out.
        {14, "a b?c#d%/e", store + "/avatar/a%20b%3Fc%23d%25%2Fe", user, "#", ".jpg"},
        {17, "x/../../y", content + "/pimsel/kestova_pc/bubble/x%2F..%2F..%2Fy.png", other, "y", ".png"},
        {3, "77/2?q=1", avatar + "/avatar/subchannel/77/2%3Fq%3D1.jpg", sub, "#", ".jpg"},
        {5, "1/../../x", "", gift, "1.......x", ".png"},
        {3, "./5", "", sub, "..5", ".jpg"},
        {14, "..", "", user, "#", ".jpg"},
        {16, "", "", other, "#", ".png"},
        {7, "http://127.0.0.1:9/seven", "=", L"", "", ""},
        {12, "twelve", "=", L"", "", ""},
        {1, "b|12ab", "=", L"", "", ""},  // type 1 itself is only a prefix to map
        {2, "two", "=", L"", "", ""},
        {19, "nineteen", "=", L"", "", ""},
        {0, "zero", "=", L"", "", ""},
        {-3, "neg", "=", L"", "", ""},
    };
    for (const TableRow& row : rows)
    {
        SCOPED_TRACE("type " + std::to_string(row.type) + " id " + row.id);
        // A url of "=" means the identifier is returned unchanged. For example, row {4, "abc"}
        // expects the address "abc".
        EXPECT_EQ(row.url == "=" ? row.id : row.url, U(m_res.GetResourceUrl(row.type, row.id)));
        const std::wstring path = CPathManager::GetResourcePath(row.type, row.id);
        if (row.folder.empty())
        {
            EXPECT_TRUE(path.empty()) << U(path);
            continue;
        }
        // The path must start with the expected folder; the rest, after the folder, is the file
        // name.
        ASSERT_EQ(row.folder, path.substr(0, row.folder.size()));
        const std::string file = U(path.substr(row.folder.size()));
        ASSERT_GT(file.size(), row.extension.size());
        // The extension is checked as a suffix of the file name. For row {6, ".../pic.gif"} the
        // file is "pic.gif.jpg", so the stem is "pic.gif".
        EXPECT_EQ(row.extension, file.substr(file.size() - row.extension.size()));
        const std::string stem = file.substr(0, file.size() - row.extension.size());
        // A "#" name must be a digest stem ("~" plus 32 hex digits), not a particular value.
        if (row.name == "#")
            EXPECT_TRUE(IsHexDigest(stem)) << stem;
        else
            EXPECT_EQ(row.name, stem);
    }
    // The folders sit below the cache folder and were made.
    for (const std::wstring& folder : {sub, gift, other, user})
    {
        // find returning 0 means the folder's path begins with the cache folder's path.
        EXPECT_EQ(0u, folder.find(CPathManager::GetCacheFolder()));
        // The folders exist on disk after the path calls above, before any download has happened.
        EXPECT_TRUE(testsupport::FileExists(U(folder)));
    }
}

TEST_F(ResManagerTest, UnloadableRequestsFailAtOnceWithoutCallback)
{
    // Each pair must be refused inside the call. This includes type 7 given a real content
    // address, and type 40, which has no row in the table.
    for (const auto& pair : std::vector<std::pair<int, std::string>>{
             {1, "x|abc"}, {1, "b|"}, {1, "b"}, {1, ""}, {7, Content() + "/pimsel/kestova_pc/other/a.png"}, {2, "a"}, {40, "a"}})
    {
        Result loaded;
        Result requested;
        EXPECT_FALSE(Load(pair.first, pair.second, loaded)) << pair.second;
        EXPECT_FALSE(Request(pair.first, pair.second, requested, true)) << pair.second;
        // Pumping for 5 ms gives any queued callback a chance to run, so the zero counts below
        // show that none was scheduled.
        testsupport::PumpFor(std::chrono::milliseconds(5));
        EXPECT_EQ(0, loaded.calls);
        EXPECT_EQ(0, requested.calls);
    }
    // No request reached the content server for the type 7 address.
    EXPECT_EQ(0, restest::JournalCount("content", "/pimsel/kestova_pc/other/a.png"));
}

TEST_F(ResManagerTest, CachedFileAnswersBeforeReturning)
{
    // Writing the cache file first means both request forms can answer before they return. calls
    // is checked right after each call, with no pumping, in both blocking modes.
    const std::wstring path = CPathManager::GetResourcePath(17, "cached");
    testsupport::WriteFileBytes(U(path), "cached bytes");
    for (bool blocking : {false, true})
    {
        Result loaded;
        Result requested;
        EXPECT_TRUE(Load(17, "cached", loaded, blocking));
        EXPECT_EQ(1, loaded.calls);
        EXPECT_TRUE(loaded.success);
        EXPECT_EQ(path, loaded.path);
        EXPECT_TRUE(Request(17, "cached", requested, blocking));
        EXPECT_EQ(1, requested.calls);
        EXPECT_TRUE(requested.success);
        EXPECT_EQ(path, requested.path);
    }
    testsupport::PumpFor(std::chrono::milliseconds(20));
    // A journal count of zero and unchanged bytes show that neither form refreshed a file that
    // already existed.
    EXPECT_EQ(0, restest::JournalCount("content", "/pimsel/kestova_pc/bubble/cached.png"));
    EXPECT_EQ("cached bytes", testsupport::ReadFileBytes(U(path)));
}

TEST_F(ResManagerTest, ThreeRequestsForOneUrlMakeOneGet)
{
    // Three gift loads of one picture and three bubble requests of another. The calls of each kind
    // share one address.
    Result a, b, c, d, e, f;
    EXPECT_FALSE(Load(5, "7", a));
    EXPECT_FALSE(Load(5, "7", b));
    EXPECT_FALSE(Load(5, "7", c));
    EXPECT_FALSE(Request(17, "three", d));
    EXPECT_FALSE(Request(17, "three", e));
    EXPECT_FALSE(Request(17, "three", f));
    ASSERT_TRUE(WaitCalls({&a, &b, &c, &d, &e, &f}));
    // The extra 20 ms lets any duplicate callback arrive before calls == 1 is checked.
    testsupport::PumpFor(std::chrono::milliseconds(20));
    for (Result* r : {&a, &b, &c, &d, &e, &f})
    {
        EXPECT_EQ(1, r->calls);
        EXPECT_TRUE(r->success);
    }
    EXPECT_EQ(CPathManager::GetResourcePath(5, "7"), a.path);
    EXPECT_EQ(CPathManager::GetResourcePath(17, "three"), f.path);
    // Identifier "7" of type 5 maps to gift/p7.png, in the same way "12/3" maps to p12/3.png in
    // the table.
    EXPECT_EQ(1, restest::JournalCount("content", "/pimsel/kestova_pc/gift/p7.png"));
    EXPECT_EQ(1, restest::JournalCount("content", "/pimsel/kestova_pc/bubble/three.png"));
    // The lab draws PNG pictures; the file holds the whole one.
    const std::string bytes = testsupport::ReadFileBytes(U(a.path));
    ASSERT_GT(bytes.size(), 8u);
    // The file starts with the PNG signature, so the picture's bytes were stored rather than some
    // other reply body.
    EXPECT_EQ("\x89PNG", bytes.substr(0, 4));
}

TEST_F(ResManagerTest, BothRequestFormsOfOnePictureAtOnceEndInOneWholeFile)
{
    // Two clients fetch the same picture into the same cache file. The picture
    // is held back so the second asks while the first is still downloading
    // (on a quick run the first could otherwise finish in between).
    restest::Lab().Control("POST", "/control/faults",
                           R"({"server":"content","action":"stall","match":"/pimsel/kestova_pc/gift/p8.png","count":2,"ms":300})");
    Result loaded, requested;
    EXPECT_FALSE(Load(5, "8", loaded));
    EXPECT_FALSE(Request(5, "8", requested));
    // Both callbacks must arrive; they report success and one shared cache path.
    ASSERT_TRUE(WaitCalls({&loaded, &requested}));
    EXPECT_TRUE(loaded.success);
    EXPECT_TRUE(requested.success);
    EXPECT_EQ(loaded.path, requested.path);
    std::string expected;
    ORLUTIL::HttpClient client;
    // The expected bytes come from a direct GET of the same address, made outside the manager.
    ASSERT_EQ(200, client.get(Content() + "/pimsel/kestova_pc/gift/p8.png", expected));
    ASSERT_GT(expected.size(), 8u);
    EXPECT_EQ(expected, testsupport::ReadFileBytes(U(loaded.path)));
    // Nothing half-written is left beside it.
    for (const std::string& name : testsupport::FolderEntries(U(CPathManager::GetGiftFolder())))
        EXPECT_NE(0u, name.find(".download-")) << name;
}

TEST_F(ResManagerTest, APlainNameNeverNamesTheFileOfADigest)
{
    // An address is cached under a digest name; an identifier spelling that
    // digest is a plain name and must land elsewhere.
    const std::string address = Content() + "/avatar/user/100004.png";
    // The test builds the digest input itself: the type, a "|", then the address, hashed with MD5.
    std::string input = "13|" + address;
    unsigned char md5[16] = {};
    Sorbel::GetBufferMd5(reinterpret_cast<unsigned char*>(&input[0]), static_cast<int>(input.size()), md5);
    // 32 hex characters plus the terminator.
    char hex[33] = {};
    Sorbel::Md5ToStringA(md5, hex);
    const std::wstring digestFile = CPathManager::GetResourcePath(13, address);
    // The same 32 hex characters, used as a type 14 identifier.
    const std::wstring plainFile = CPathManager::GetResourcePath(14, hex);
    ASSERT_FALSE(digestFile.empty());
    EXPECT_NE(digestFile, plainFile);
    // The plain identifier becomes "<hex>.jpg" with no "~". The digest file's name starts with
    // "~", so the two cannot collide.
    EXPECT_EQ(U(CPathManager::GetUserImageFolder()) + hex + ".jpg", U(plainFile));
}

TEST_F(ResManagerTest, NotFoundGivesFalseAndLeavesNoFile)
{
    const std::string missing = Content() + "/missing/gone.png";
    Result queued, requested, blocking, blockingRequest;
    // Two queued requests of different types for one missing address. Each must answer through its
    // callback with failure.
    EXPECT_FALSE(Load(18, missing, queued));
    EXPECT_FALSE(Request(6, missing, requested));
    ASSERT_TRUE(WaitCalls({&queued, &requested}));
    EXPECT_FALSE(queued.success);
    EXPECT_FALSE(requested.success);
    // The blocking forms return false and never call back.
    EXPECT_FALSE(Load(18, missing, blocking, true));
    EXPECT_FALSE(Request(6, missing, blockingRequest, true));
    EXPECT_EQ(0, blocking.calls);
    EXPECT_EQ(0, blockingRequest.calls);
    // Four GETs reached the server in total: one for each call, with no retries counted.
    EXPECT_EQ(4, restest::JournalCount("content", "/missing/gone.png"));
    EXPECT_FALSE(testsupport::FileExists(U(CPathManager::GetResourcePath(18, missing))));
    EXPECT_FALSE(testsupport::FileExists(U(CPathManager::GetResourcePath(6, missing))));
}

TEST_F(ResManagerTest, AvatarFromTheFileStore)
{
    // b|<id> is fetched from the file store's /avatar/<id>; the lab has no such
    // file, so the answer is a failure after one request.
    Result r;
    EXPECT_FALSE(Load(1, "b|12ab", r));
    ASSERT_TRUE(WaitCalls({&r}));
    EXPECT_FALSE(r.success);
    // The path reported on failure is still the mapped cache path, the user folder plus
    // "12ab.jpg", matching table row 14.
    EXPECT_EQ(U(CPathManager::GetUserImageFolder()) + "12ab.jpg", U(r.path));
    std::string reply;
    restest::Lab().Control("GET", "/control/store/requests", std::string(), &reply);
    // The store's request log must name "avatar/12ab", which shows the "b|" prefix went to the
    // file store.
    EXPECT_NE(std::string::npos, reply.find("\"avatar/12ab\"")) << reply;

    // n|<address> is fetched from the address itself.
    Result n;
    EXPECT_FALSE(Load(1, "n|" + Content() + "/avatar/user/100004.png", n));
    ASSERT_TRUE(WaitCalls({&n}));
    EXPECT_TRUE(n.success);
    EXPECT_EQ(1, restest::JournalCount("content", "/avatar/user/100004.png"));
}

TEST_F(ResManagerTest, ExpiryDropsOldFilesOfLoadResourceOnly)
{
    struct Case
    {
        int type;
        std::string id;
        long age;
        bool refetched;
    };
    // The cases bracket a limit of about three days. Four days expires and two does not. Three
    // days plus 60 s expires, and three days minus 60 s does not.
    const long day = 86400;
    const std::string avatar = "o|" + Content() + "/avatar/user/100002.png";
    const std::vector<Case> cases = {
        {3, "old4", 4 * day, true},
        {3, "old2", 2 * day, false},
        {5, "31", 3 * day + 60, true},
        {5, "30", 3 * day - 60, false},
        {3, "future", -3600, true},  // a time ahead of the clock counts as expired
        // Avatars are checked under their mapped type, so the 3-day limit holds.
        {1, avatar, 2 * day, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        restest::ClearLab();
        int type = c.type;
        std::string id = c.id;
        // Mirrors the "o|" mapping: type 1 becomes type 15, and the two-character prefix is
        // dropped to find the file to age.
        if (type == 1)
        {
            type = 15;
            id = id.substr(2);
        }
        const std::string path = U(CPathManager::GetResourcePath(type, id));
        testsupport::WriteFileBytes(path, "old");
        SetAge(path, c.age);
        // The download manager's path never expires.
        Result requested;
        // The request form answers with the old file whatever its age, and leaves its bytes alone.
        EXPECT_TRUE(Request(c.type, c.id, requested));
        EXPECT_EQ("old", testsupport::ReadFileBytes(path));

        Result loaded;
        const bool now = Load(c.type, c.id, loaded);
        // The load form returns true only when it answered from a file that was still fresh. An
        // expired file makes it return false and fetch again.
        EXPECT_EQ(!c.refetched, now);
        if (c.refetched)
        {
            ASSERT_TRUE(WaitCalls({&loaded}));
            EXPECT_TRUE(loaded.success);
            EXPECT_NE("old", testsupport::ReadFileBytes(path));
        }
        else
        {
            // When the file is fresh, the callback has already run once by the time Load returns.
            EXPECT_EQ(1, loaded.calls);
            EXPECT_EQ("old", testsupport::ReadFileBytes(path));
        }
    }
}

TEST_F(ResManagerTest, HostileIdentifiersNeverLeaveTheirFolder)
{
    const std::string content = Content();
    const std::vector<std::string> ids = {
        "b|../../x",
        "b|..",
        "b|a/b",
        "b|.",
        "n|" + content + "/../../../x",
        "o|/etc/passwd",
        "b|" + std::string(300, 'a'),
        std::string("b|a\0b", 5),
        "b|a\\b",
        "b|x/../../../../tmp/evil",
    };
    const std::wstring folder = CPathManager::GetUserImageFolder();
    for (const std::string& id : ids)
    {
        SCOPED_TRACE(id.size() > 60 ? id.substr(0, 60) + "..." : id);
        // Maps each prefix to its cache type: "b" to 14, "n" to 13, and anything else ("o") to 15.
        const int mapped = id[0] == 'b' ? 14 : id[0] == 'n' ? 13 : 15;
        const std::wstring path = CPathManager::GetResourcePath(mapped, id.substr(2));
        ASSERT_EQ(folder, path.substr(0, folder.size()));
        const std::wstring name = path.substr(folder.size());
        EXPECT_EQ(std::wstring::npos, name.find(L'/'));
        EXPECT_EQ(std::wstring::npos, name.find(L'\\'));
        EXPECT_EQ(std::wstring::npos, name.find(L'\0'));
        // Every identifier here must become a digest name. The last four characters, ".jpg", are
        // dropped before the check.
        EXPECT_TRUE(IsHexDigest(U(name.substr(0, name.size() - 4)))) << U(name);
        // Loading it neither throws nor writes anywhere but the folder.
        // (The "o|" address has no host: it is not handed to the network at all.)
        Result r;
        // Loading through type 1 must not throw, even for the identifier with an embedded NUL or
        // 300 characters.
        if (id[0] != 'o')
            EXPECT_NO_THROW(Load(1, id, r, true));
    }
    // Sub-channel covers, gift pictures and named pictures follow the same rule.
    for (int type : {3, 4, 5, 6, 16, 17, 18})
    {
        // These three identifiers are tried under every type with a folder. The name may not be
        // "." or "..", and may be at most 104 characters, which covers 150 'z's.
        for (const std::string& id : {std::string(".."), std::string("../../x/.."), std::string(150, 'z')})
        {
            const std::wstring path = CPathManager::GetResourcePath(type, id);
            ASSERT_FALSE(path.empty());
            const size_t slash = path.rfind(L'/');
            const std::wstring name = path.substr(slash + 1);
            EXPECT_TRUE(name != L".." && name != L"." && name.size() <= 104) << U(path);
            // The path must still lie within the cache tree, with no "/../" step left in it.
            EXPECT_NE(std::wstring::npos, path.find(L"/corvane/cache/")) << U(path);
            EXPECT_EQ(std::wstring::npos, path.find(L"/../")) << U(path);
        }
    }
    // Nothing was written outside the cache's picture folders.
    EXPECT_FALSE(testsupport::FileExists(U(CPathManager::GetCacheFolder()) + "/x.jpg"));
    // The target of the "b|x/../../../../tmp/evil" identifier, with the extension the user folder
    // gives its files.
    EXPECT_FALSE(testsupport::FileExists("/tmp/evil.jpg"));
}
