// The zip writer: archives it makes must pass Debian's unzip and python3's zipfile, extract to the
// same bytes, carry the records the format asks for, and come back through our reader.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "ZipTestUtil.h"
#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"

using namespace Sorbel;
using ZipTest::Bytes;
using ZipTest::TempDir;
using ZipTest::W;

namespace
{

class ZipWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        text = ZipTest::TextBytes(100000, 21);
        noise = ZipTest::RandomBytes(50000, 22);
        ZipTest::WriteFile(dir / "src-text.txt", text);
        ZipTest::WriteFile(dir / "src-noise.bin", noise);
        ZipTest::WriteFile(dir / "src-empty", Bytes());
    }
    int Sh(const std::string& cmd) { return TempDir::Run("cd '" + dir.Path() + "' && " + cmd); }
    // Both outside tools accept the archive.
    void ExpectToolsAccept(const std::string& name, const std::string& password = "")
    {
        const std::string pw = password.empty() ? "" : " -P '" + password + "'";
        EXPECT_EQ(Sh("unzip -qq -t" + pw + " '" + name + "' > /dev/null"), 0) << name;
        if (password.empty())
            EXPECT_EQ(Sh("python3 -m zipfile -t '" + name + "' > /dev/null"), 0) << name;
    }
    // Adds the standard set of entries; returns false on the first failure.
    void AddStandardEntries(HZIP hz)
    {
        ASSERT_EQ(ZipAdd(hz, L"docs\\readme.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
        ASSERT_EQ(ZipAdd(hz, L"noise.bin", W(dir / "src-noise.bin").c_str()), ZR_OK);
        ASSERT_EQ(ZipAdd(hz, L"empty", W(dir / "src-empty").c_str()), ZR_OK);
        ASSERT_EQ(ZipAdd(hz, L"packed.ZIP", noise.data(), static_cast<unsigned>(noise.size())), ZR_OK);
        ASSERT_EQ(ZipAdd(hz, L"caf\u00e9.txt", text.data(), 1000), ZR_OK);
        ASSERT_EQ(ZipAddFolder(hz, L"a\\b"), ZR_OK);
    }
    void ExpectStandardContent(const std::string& archive, const std::string& password = "")
    {
        const std::string out = "x-" + archive;
        const std::string pw = password.empty() ? "" : " -P '" + password + "'";
        ASSERT_EQ(
            Sh("mkdir -p '" + out + "' && cd '" + out + "' && unzip -qq" + pw + " '../" + archive + "'"), 0);
        EXPECT_EQ(ZipTest::ReadFile(dir / out + "/docs/readme.txt"), text);
        EXPECT_EQ(ZipTest::ReadFile(dir / out + "/noise.bin"), noise);
        EXPECT_EQ(ZipTest::ReadFile(dir / out + "/packed.ZIP"), noise);
        EXPECT_EQ(ZipTest::ReadFile(dir / out + "/caf\xc3\xa9.txt"),
                  Bytes(text.begin(), text.begin() + 1000));
        struct stat st;
        EXPECT_EQ(stat((dir / out + "/empty").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(stat((dir / out + "/a/b").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    // Our reader gives back every entry of the standard set.
    void ExpectReaderRoundTrip(const Bytes& archive, const char* password)
    {
        HZIP hz = OpenZip(const_cast<unsigned char*>(archive.data()), static_cast<unsigned>(archive.size()),
                          password, nullptr);
        ASSERT_NE(hz, nullptr);
        const Bytes* want[] = {&text, &noise, nullptr, &noise};
        const wchar_t* names[] = {L"docs/readme.txt", L"noise.bin", L"empty", L"packed.ZIP"};
        for (int i = 0; i < 4; i++)
        {
            ZIPENTRY ze;
            ASSERT_EQ(GetZipItem(hz, i, &ze), ZR_OK);
            EXPECT_EQ(std::wstring(ze.name), names[i]);
            Bytes got(static_cast<std::size_t>(ze.uncompressedSize));
            EXPECT_EQ(UnzipItem(hz, i, got.data(), static_cast<unsigned>(got.size())), ZR_OK);
            EXPECT_EQ(got, want[i] != nullptr ? *want[i] : Bytes());
        }
        ZIPENTRY ze;
        ASSERT_EQ(GetZipItem(hz, 5, &ze), ZR_OK);
        EXPECT_EQ(std::wstring(ze.name), L"a/b/");
        EXPECT_TRUE(ze.attributes & ZIP_ATTR_DIRECTORY);
        CloseZipU(hz);
    }

    TempDir dir;
    Bytes text;
    Bytes noise;
};

}  // namespace

TEST_F(ZipWriterTest, ArchiveOnAPathPassesBothToolsWithRewrittenHeaders)
{
    HZIP hz = CreateZip(W(dir / "plain.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    AddStandardEntries(hz);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);

    ExpectToolsAccept("plain.zip");
    ExpectStandardContent("plain.zip");
    const Bytes b = ZipTest::ReadFile(dir / "plain.zip");
    ExpectReaderRoundTrip(b, nullptr);

    const ZipTest::ParsedArchive pa = ZipTest::Parse(b);
    ASSERT_TRUE(pa.ok);
    ASSERT_EQ(pa.list.size(), 6u);
    const struct
    {
        const char* name;
        unsigned method;
        unsigned flags;
    } want[] = {{"docs/readme.txt", 8, 2}, {"noise.bin", 8, 2},           {"empty", 8, 2},
                {"packed.ZIP", 0, 0},      {"caf\xc3\xa9.txt", 8, 0x802}, {"a/b/", 0, 0}};
    for (std::size_t i = 0; i < 6; i++)
    {
        const ZipTest::ParsedEntry& e = pa.list[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, want[i].name);
        EXPECT_EQ(e.method, want[i].method);
        EXPECT_EQ(e.localFlags, want[i].flags);
        EXPECT_EQ(e.centralFlags, want[i].flags);
        EXPECT_FALSE(e.hasDescriptor);
        EXPECT_EQ(e.localCompressedSize, e.compressedSize);
        EXPECT_EQ(e.versionMadeBy, 0x0B17);
        EXPECT_EQ(e.localExtraLength, 17);
        EXPECT_EQ(e.centralExtraLength, 9);
    }
    EXPECT_EQ(pa.list[5].externalAttributes, 0x41C00010u);
    EXPECT_EQ(pa.list[5].compressedSize, 0u);
    EXPECT_EQ(pa.list[3].compressedSize, noise.size());
    EXPECT_LT(pa.list[0].compressedSize, text.size() / 2);
    EXPECT_EQ(pa.list[3].externalAttributes, 0x80000000u);
    EXPECT_EQ(pa.list[0].externalAttributes & 0xFFFF0000u, 0x81800000u);  // file, owner read and write
}

TEST_F(ZipWriterTest, PasswordProtectedEntriesUseDescriptorsAndExtractWithThePassword)
{
    HZIP hz = CreateZip(W(dir / "secret.zip").c_str(), "p4ss word");
    ASSERT_NE(hz, nullptr);
    AddStandardEntries(hz);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);

    ExpectToolsAccept("secret.zip", "p4ss word");
    ExpectStandardContent("secret.zip", "p4ss word");
    EXPECT_NE(Sh("unzip -qq -t -P wrong secret.zip > /dev/null 2>&1"), 0);
    EXPECT_EQ(Sh("python3 -c \"import zipfile; z = zipfile.ZipFile('secret.zip'); "
                 "assert z.read('noise.bin', pwd=b'p4ss word') == open('src-noise.bin', 'rb').read()\""),
              0);
    const Bytes b = ZipTest::ReadFile(dir / "secret.zip");
    ExpectReaderRoundTrip(b, "p4ss word");

    const ZipTest::ParsedArchive pa = ZipTest::Parse(b);
    ASSERT_TRUE(pa.ok);
    for (const ZipTest::ParsedEntry& e : pa.list)
    {
        SCOPED_TRACE(e.name);
        if (e.name == "a/b/")
        {
            EXPECT_EQ(e.localFlags, 0u);  // folders are never enciphered
            continue;
        }
        const unsigned want = (e.method == 8 ? 2u : 0u) | 9u | (e.name[3] == '\xc3' ? 0x800u : 0u);
        EXPECT_EQ(e.localFlags, want);
        EXPECT_EQ(e.centralFlags, want);
        EXPECT_TRUE(e.hasDescriptor);
    }
    EXPECT_EQ(pa.list[2].compressedSize, 12u + 2u);  // empty file: header plus the empty stream 03 00
    EXPECT_EQ(pa.list[3].compressedSize, 12u + noise.size());
}

TEST_F(ZipWriterTest, MemoryOutputsAndTheExactCapacityRule)
{
    // Into a mapping the writer creates.
    HZIP hz = CreateZip(nullptr, 1u << 20, nullptr);
    ASSERT_NE(hz, nullptr);
    AddStandardEntries(hz);
    void* mem = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    const Bytes archive(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + len);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    ZipTest::WriteFile(dir / "mapped.zip", archive);
    ExpectToolsAccept("mapped.zip");
    ExpectReaderRoundTrip(archive, nullptr);

    // One stored entry of 100 bytes named "s.gz": header 30 + 4 + 17, data 100.
    const Bytes payload = ZipTest::RandomBytes(100, 23);
    const unsigned entryBytes = 30 + 4 + 17 + 100;
    for (unsigned capacity : {entryBytes, entryBytes + 1})
    {
        SCOPED_TRACE(capacity);
        Bytes block(capacity);
        hz = CreateZip(block.data(), capacity, nullptr);
        ASSERT_NE(hz, nullptr);
        const unsigned long rc = ZipAdd(hz, L"s.gz", const_cast<unsigned char*>(payload.data()), 100);
        EXPECT_EQ(rc, capacity == entryBytes ? ZR_MEMSIZE : ZR_OK);
        mem = nullptr;
        len = 0;
        // Without the entry only the end record is left to write, and it fits; with the entry its
        // central record does not, and finishing must say so instead of returning a cut archive.
        const unsigned long finish = capacity == entryBytes ? ZR_OK : ZR_WRITE;
        EXPECT_EQ(ZipGetMemory(hz, &mem, &len), finish);
        EXPECT_EQ(CloseZipZ(hz), finish);
    }
    const unsigned whole = entryBytes + 46 + 4 + 9 + 22;
    Bytes block(whole + 1);
    hz = CreateZip(block.data(), whole + 1, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"s.gz", const_cast<unsigned char*>(payload.data()), 100), ZR_OK);
    ASSERT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    EXPECT_EQ(len, whole);
    EXPECT_EQ(mem, block.data());
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
}

TEST_F(ZipWriterTest, EmptyArchiveIsTheEndRecordAlone)
{
    unsigned char block[64];
    HZIP hz = CreateZip(block, sizeof block, nullptr);
    ASSERT_NE(hz, nullptr);
    void* mem = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    EXPECT_EQ(len, 22u);
    EXPECT_EQ(ZipTest::Le32(Bytes(block, block + 22), 0), 0x06054B50u);
    CloseZipZ(hz);
}

TEST_F(ZipWriterTest, DescriptorOutputsSeekableAtAnOffsetAndPipe)
{
    // A file that already holds 1000 bytes: offsets stay absolute, so the file reads from its start.
    const int fd = open((dir / "offset.zip").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const Bytes junk(1000, 'J');
    ASSERT_EQ(write(fd, junk.data(), junk.size()), 1000);
    HZIP hz = CreateZipHandle(fd, nullptr);
    ASSERT_NE(hz, nullptr);
    AddStandardEntries(hz);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    const off_t endPos = lseek(fd, 0, SEEK_CUR);
    close(fd);
    const Bytes withJunk = ZipTest::ReadFile(dir / "offset.zip");
    EXPECT_EQ(static_cast<std::size_t>(endPos), withJunk.size());
    EXPECT_EQ(Sh("python3 -m zipfile -t offset.zip > /dev/null"), 0);
    ExpectReaderRoundTrip(withJunk, nullptr);
    EXPECT_TRUE(ZipTest::Parse(withJunk).ok);

    // A pipe cannot seek: every entry ends with a descriptor, and the archive is still complete.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Bytes piped;
    std::thread drain(
        [&]
        {
            unsigned char buf[4096];
            ssize_t n;
            while ((n = read(p[0], buf, sizeof buf)) > 0) piped.insert(piped.end(), buf, buf + n);
        });
    hz = CreateZipHandle(p[1], nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"docs\\readme.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
    ASSERT_EQ(ZipAdd(hz, L"noise.bin", W(dir / "src-noise.bin").c_str()), ZR_OK);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    close(p[1]);
    drain.join();
    close(p[0]);
    ZipTest::WriteFile(dir / "piped.zip", piped);
    ExpectToolsAccept("piped.zip");
    const ZipTest::ParsedArchive pa = ZipTest::Parse(piped);
    ASSERT_TRUE(pa.ok);
    for (const ZipTest::ParsedEntry& e : pa.list)
    {
        EXPECT_EQ(e.localFlags, 8u | 2u);
        EXPECT_EQ(e.centralFlags, 8u | 2u);
        EXPECT_TRUE(e.hasDescriptor);
    }
}

TEST_F(ZipWriterTest, SourcesFromDescriptorsSeekableAndNot)
{
    HZIP hz = CreateZip(W(dir / "fds.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    // A seekable descriptor is read from its start wherever its position is.
    const int fd = open((dir / "src-text.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    lseek(fd, 5000, SEEK_SET);
    EXPECT_EQ(ZipAddHandle(hz, L"from-fd.txt", fd), ZR_OK);
    close(fd);
    // A pipe is read to its end.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread feed(
        [&]
        {
            EXPECT_EQ(write(p[1], noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
            close(p[1]);
        });
    EXPECT_EQ(ZipAddHandle(hz, L"from-pipe.bin", p[0]), ZR_OK);
    feed.join();
    close(p[0]);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    ExpectToolsAccept("fds.zip");
    ASSERT_EQ(Sh("mkdir xf && cd xf && unzip -qq ../fds.zip"), 0);
    EXPECT_EQ(ZipTest::ReadFile(dir / "xf/from-fd.txt"), text);
    EXPECT_EQ(ZipTest::ReadFile(dir / "xf/from-pipe.bin"), noise);
}

TEST_F(ZipWriterTest, StickyErrorLifeCycle)
{
    Bytes block(2000);
    HZIP hz = CreateZip(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ZipAdd(hz, L"small.txt", text.data(), 100), ZR_OK);
    EXPECT_EQ(ZipAdd(hz, L"big.bin", noise.data(), static_cast<unsigned>(noise.size())), ZR_MEMSIZE);
    EXPECT_EQ(ZipAdd(hz, L"next.txt", text.data(), 10), ZR_FAILED);
    EXPECT_EQ(ZipAddFolder(hz, L"dir"), ZR_FAILED);
    char msg[80];
    FormatZipMessageZ(ZR_RECENT, msg, sizeof msg);
    EXPECT_STREQ(msg, "Caller: there was a previous error");

    // The entries before the failure are still listed when the archive is finished.
    void* mem = nullptr;
    unsigned long len = 0;
    EXPECT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    HZIP rd = OpenZip(mem, static_cast<unsigned>(len), nullptr, nullptr);
    ASSERT_NE(rd, nullptr);
    ZIPENTRY ze;
    ASSERT_EQ(GetZipItem(rd, -1, &ze), ZR_OK);
    EXPECT_EQ(ze.index, 1);
    Bytes got(100);
    EXPECT_EQ(UnzipItem(rd, 0, got.data(), 100), ZR_OK);
    EXPECT_EQ(got, Bytes(text.begin(), text.begin() + 100));
    CloseZipU(rd);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);

    // Adding after finishing.
    hz = CreateZip(block.data(), static_cast<unsigned>(block.size()), nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    EXPECT_EQ(ZipAdd(hz, L"late.txt", text.data(), 10), ZR_ENDED);
    CloseZipZ(hz);
}

TEST_F(ZipWriterTest, CallerErrors)
{
    EXPECT_EQ(ZipAdd(nullptr, L"x", text.data(), 1), ZR_ARGS);
    void* mem = reinterpret_cast<void*>(1);
    unsigned long len = 5;
    EXPECT_EQ(ZipGetMemory(nullptr, &mem, &len), ZR_ARGS);
    EXPECT_EQ(mem, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(CreateZipHandle(-1, nullptr), nullptr);
    EXPECT_EQ(CreateZip(nullptr, 0, nullptr), nullptr);
    char msg[80];
    FormatZipMessageZ(ZR_RECENT, msg, sizeof msg);
    EXPECT_STREQ(msg, "Caller: not enough space allocated for memory zipfile");
    EXPECT_EQ(FormatZipMessageZ(ZR_PASSWORD, msg, sizeof msg), 23u);
    EXPECT_STREQ(msg, "unknown zip result code");

    HZIP hz = CreateZip(W(dir / "args.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_TRUE(IsZipHandleZ(hz));
    EXPECT_EQ(ZipAdd(hz, L"", text.data(), 10), ZR_ARGS);
    EXPECT_EQ(ZipAdd(hz, L"x.txt", nullptr, 10), ZR_ARGS);
    EXPECT_EQ(ZipAdd(hz, L"x.txt", W(dir / "missing").c_str()), ZR_NOFILE);
    // A descriptor number that is surely closed (a fixed number may be inherited open).
    const int closedFd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(closedFd, 0);
    ::close(closedFd);
    EXPECT_EQ(ZipAddHandle(hz, L"x.txt", closedFd), ZR_NOFILE);
    // A name over the limit is refused, never cut into another name.
    EXPECT_EQ(ZipAdd(hz, std::wstring(260, L'n').c_str(), text.data(), 10), ZR_ARGS);
    EXPECT_EQ(ZipAdd(hz, std::wstring(259, L'n').c_str(), text.data(), 10), ZR_OK);
    void* m = nullptr;
    EXPECT_EQ(ZipGetMemory(hz, &m, &len), ZR_NOTMMAP);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    EXPECT_EQ(Sh("unzip -qq -t args.zip > /dev/null"), 0);

    HZIP rd = nullptr;
    {
        HZIP w = CreateZip(W(dir / "args2.zip").c_str(), nullptr);
        CloseZipZ(w);
        rd = OpenZip(W(dir / "args2.zip").c_str(), nullptr, nullptr);
    }
    ASSERT_NE(rd, nullptr);
    EXPECT_EQ(ZipAdd(rd, L"x", text.data(), 1), ZR_ZMODE);
    CloseZipU(rd);
}

TEST_F(ZipWriterTest, StoredEntryOfUnknownSizeCannotGoToAPipe)
{
    int out[2];
    int in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    std::thread drain(
        [&]
        {
            unsigned char buf[4096];
            while (read(out[0], buf, sizeof buf) > 0)
            {
            }
        });
    ASSERT_EQ(write(in[1], "abc", 3), 3);
    close(in[1]);
    HZIP hz = CreateZipHandle(out[1], nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ZipAddHandle(hz, L"inner.zip", in[0], 0), ZR_NOCHANGE);
    CloseZipZ(hz);
    close(out[1]);
    drain.join();
    close(out[0]);
    close(in[0]);
}

TEST_F(ZipWriterTest, DosStampIsLocalTime)
{
    const char* oldTz = getenv("TZ");
    const std::string saved = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "XYZ-7", 1);  // seven hours east of UTC, no daylight saving
    tzset();
    // 2024-03-10 13:45:37 UTC
    const struct timespec times[2] = {{1710078337, 0}, {1710078337, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src-text.txt").c_str(), times, 0), 0);
    HZIP hz = CreateZip(W(dir / "tz.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ZipAdd(hz, L"t.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    const Bytes b = ZipTest::ReadFile(dir / "tz.zip");
    const ZipTest::ParsedArchive pa = ZipTest::Parse(b);
    ASSERT_TRUE(pa.ok);
    const unsigned t = pa.list[0].dosTime;
    EXPECT_EQ(t >> 11, 20u);
    EXPECT_EQ((t >> 5) & 63, 45u);
    EXPECT_EQ(t & 31, 18u);
    // And our reader turns it back into the same instant (the "UT" field agrees too).
    HZIP rd =
        OpenZip(const_cast<unsigned char*>(b.data()), static_cast<unsigned>(b.size()), nullptr, nullptr);
    ASSERT_NE(rd, nullptr);
    ZIPENTRY ze;
    ASSERT_EQ(GetZipItem(rd, 0, &ze), ZR_OK);
    EXPECT_EQ(ze.writeTime / 10000000ULL - 11644473600ULL, 1710078337ULL);
    CloseZipU(rd);
    if (oldTz != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(ZipWriterTest, EntryCountBeyondSixteenBitsIsRefusedNotWrapped)
{
    // The end record counts entries in 16 bits; entry 65536 would wrap the count to 0.
    HZIP hz = CreateZip(nullptr, 16u << 20, nullptr);
    ASSERT_NE(hz, nullptr);
    for (int i = 0; i < 65535; i++)
    {
        const std::wstring name = L"d" + std::to_wstring(i);
        ASSERT_EQ(ZipAddFolder(hz, name.c_str()), ZR_OK) << i;
    }
    EXPECT_EQ(ZipAddFolder(hz, L"one-too-many"), ZR_WRITE);
    EXPECT_EQ(ZipAddFolder(hz, L"after"), ZR_FAILED);
    void* mem = nullptr;
    unsigned long len = 0;
    ASSERT_EQ(ZipGetMemory(hz, &mem, &len), ZR_OK);
    HZIP rd = OpenZip(mem, static_cast<unsigned>(len), nullptr, nullptr);
    ASSERT_NE(rd, nullptr);
    ZIPENTRY ze;
    ASSERT_EQ(GetZipItem(rd, -1, &ze), ZR_OK);
    EXPECT_EQ(ze.index, 65535);
    ASSERT_EQ(GetZipItem(rd, 65534, &ze), ZR_OK);
    EXPECT_EQ(std::wstring(ze.name), L"d65534/");
    CloseZipU(rd);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
}

// A stored file too large for the archive's 32-bit offsets is refused before any
// byte of it is written; the archive then closes with the entries it had.
TEST_F(ZipWriterTest, StoredFilePastFourGibibytesIsRefusedAndTheArchiveCloses)
{
    {
        // Sparse: it takes no disk space, and a writer that refuses it reads none of it.
        const int big = open((dir / "huge.zip").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(big, 0);
        ASSERT_EQ(ftruncate(big, static_cast<off_t>(0xFFFFFFFFull - 100)), 0);
        close(big);
    }
    HZIP hz = CreateZip(W(dir / "out.zip").c_str(), nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"docs/readme.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
    EXPECT_EQ(ZipAdd(hz, L"huge.zip", W(dir / "huge.zip").c_str()), ZR_WRITE);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    const Bytes archive = ZipTest::ReadFile(dir / "out.zip");
    const ZipTest::ParsedArchive pa = ZipTest::Parse(archive);
    ASSERT_TRUE(pa.ok);
    ASSERT_EQ(pa.list.size(), 1u);
    EXPECT_EQ(pa.list[0].name, "docs/readme.txt");
    EXPECT_LT(archive.size(), text.size() + 1000);  // nothing of the refused file
    EXPECT_EQ(Sh("python3 -m zipfile -t out.zip > /dev/null"), 0);
}

namespace
{

// Feeds `total` bytes of `chunk` repeated into a descriptor, then closes it; stops early when the
// reader has gone (the writer stops reading a source once it gives up on the entry).
void FeedAndClose(int fd, const Bytes& chunk, std::uint64_t total)
{
    while (total > 0)
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total));
        const ssize_t w = write(fd, chunk.data(), n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        total -= static_cast<std::uint64_t>(w);
    }
    close(fd);
}

// Ignores SIGPIPE while alive, so that a feeder whose reader went away sees EPIPE instead.
class IgnoreSigpipe
{
public:
    IgnoreSigpipe() { old_ = signal(SIGPIPE, SIG_IGN); }
    ~IgnoreSigpipe() { signal(SIGPIPE, old_); }

private:
    sighandler_t old_;
};

}  // namespace

// A stored entry from a pipe announces no size: only its bytes tell that it takes the archive past
// what 32-bit offsets reach. Its add fails, the file is cut back to where the entry began, and the
// archive goes on and closes with its other entries. The archive starts just below 4 GiB in a
// sparse file, so the test writes a few hundred KiB for the real limit.
TEST_F(ZipWriterTest, StoredPipeEntryPastFourGibibytesIsCutBackInASeekableOutput)
{
    IgnoreSigpipe quiet;
    const off_t start = static_cast<off_t>(0xFFFFFFFFull - 300000);
    const std::string path = dir / "high.zip";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, start, SEEK_SET), start);
    HZIP hz = CreateZipHandle(fd, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"docs/readme.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread feed(FeedAndClose, p[1], noise, 8 * noise.size());  // 400,000 bytes: past the limit
    EXPECT_EQ(ZipAddHandle(hz, L"inner.zip", p[0], 0), ZR_WRITE);
    close(p[0]);
    feed.join();
    EXPECT_EQ(ZipAdd(hz, L"noise.bin", W(dir / "src-noise.bin").c_str()), ZR_OK);
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    const off_t endPos = lseek(fd, 0, SEEK_CUR);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, endPos);  // nothing of the failed entry behind the end record
    EXPECT_LT(st.st_size, start + 200000);

    Bytes tail(static_cast<std::size_t>(st.st_size - start));
    ASSERT_EQ(pread(fd, tail.data(), tail.size(), start), static_cast<ssize_t>(tail.size()));
    close(fd);
    const ZipTest::ParsedArchive pa = ZipTest::Parse(tail, static_cast<std::size_t>(start));
    ASSERT_TRUE(pa.ok);
    ASSERT_EQ(pa.list.size(), 2u);
    EXPECT_EQ(pa.list[1].name, "noise.bin");
    // The next entry begins where the failed one did: right after the first entry.
    const ZipTest::ParsedEntry& first = pa.list[0];
    EXPECT_EQ(first.localOffset, static_cast<std::uint32_t>(start));
    EXPECT_EQ(pa.list[1].localOffset, first.localOffset + Zip::kLocalHeaderSize + first.name.size() +
                                          first.localExtraLength + first.compressedSize);
    EXPECT_EQ(Sh("unzip -qq -t high.zip > /dev/null"), 0);
    HZIP rd = OpenZip(W(path).c_str(), nullptr, nullptr);
    ASSERT_NE(rd, nullptr);
    Bytes got(noise.size());
    EXPECT_EQ(UnzipItem(rd, 1, got.data(), static_cast<unsigned>(got.size())), ZR_OK);
    EXPECT_EQ(got, noise);
    CloseZipU(rd);
}

// An output that cannot seek cannot take back what went out. The entry stops before it takes the
// archive past 4 GiB and its add fails; its bytes stay in the stream with no central record naming
// them, and the archive still closes with the entries before it.
TEST_F(ZipWriterTest, StoredPipeEntryPastFourGibibytesToAPipeLeavesAClosableArchive)
{
    IgnoreSigpipe quiet;
    int out[2];
    int in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    fcntl(out[0], F_SETPIPE_SZ, 1 << 20);
    fcntl(in[0], F_SETPIPE_SZ, 1 << 20);
    // The stream is kept only at its head (the first entry) and its tail (the directory).
    Bytes head;
    Bytes tail;
    std::uint64_t streamed = 0;
    std::thread drain(
        [&]
        {
            Bytes buf(1 << 20);
            ssize_t n;
            while ((n = read(out[0], buf.data(), buf.size())) > 0)
            {
                if (head.size() < 65536)
                    head.insert(head.end(), buf.begin(), buf.begin() + std::min<ssize_t>(n, 65536));
                tail.insert(tail.end(), buf.begin(), buf.begin() + n);
                if (tail.size() > (2u << 20))
                    tail.erase(tail.begin(), tail.end() - (1 << 20));
                streamed += static_cast<std::uint64_t>(n);
            }
        });
    HZIP hz = CreateZipHandle(out[1], nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"docs/readme.txt", W(dir / "src-text.txt").c_str()), ZR_OK);
    std::thread feed(FeedAndClose, in[1], Bytes(1 << 20, 'z'), 4294967290ull);
    EXPECT_EQ(ZipAddHandle(hz, L"inner.zip", in[0], 0), ZR_WRITE);
    close(in[0]);
    feed.join();
    EXPECT_EQ(CloseZipZ(hz), ZR_OK);
    close(out[1]);
    drain.join();
    close(out[0]);
    EXPECT_LE(streamed, 0xFFFFFFFFull + 1000);

    // The directory names the first entry alone; joined to the stream's head it reads back whole.
    ASSERT_GE(tail.size(), Zip::kEndRecordSize);
    const std::size_t endAt = tail.size() - Zip::kEndRecordSize;
    ASSERT_EQ(ZipTest::Le32(tail, endAt), Zip::kSigEnd);
    ASSERT_EQ(ZipTest::Le16(tail, endAt + 10), 1u);
    const std::uint32_t cdSize = ZipTest::Le32(tail, endAt + 12);
    const std::uint32_t cdOffset = ZipTest::Le32(tail, endAt + 16);
    EXPECT_EQ(cdOffset + cdSize + Zip::kEndRecordSize, streamed);
    const std::size_t cdAt = endAt - cdSize;
    EXPECT_EQ(ZipTest::Le32(tail, cdAt + 42), 0u);  // the first entry, at the stream's start
    const std::uint32_t firstSize = ZipTest::Le32(tail, cdAt + 20);
    const std::size_t firstEnd = Zip::kLocalHeaderSize + ZipTest::Le16(head, 26) + ZipTest::Le16(head, 28) +
                                 firstSize + 16;  // a pipe's entries end in a descriptor
    ASSERT_LE(firstEnd, head.size());
    Bytes joined(head.begin(), head.begin() + static_cast<long>(firstEnd));
    joined.insert(joined.end(), tail.begin() + static_cast<long>(cdAt), tail.end());
    Zip::Put32(joined.data() + joined.size() - 6, static_cast<std::uint32_t>(firstEnd));
    ASSERT_TRUE(ZipTest::Parse(joined).ok);
    HZIP rd = OpenZip(joined.data(), static_cast<unsigned>(joined.size()), nullptr, nullptr);
    ASSERT_NE(rd, nullptr);
    Bytes got(text.size());
    EXPECT_EQ(UnzipItem(rd, 0, got.data(), static_cast<unsigned>(got.size())), ZR_OK);
    EXPECT_EQ(got, text);
    CloseZipU(rd);
}
