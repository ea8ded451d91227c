// The zip reader against archives made at test time by Debian's zip and python3's zipfile.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ZipTestUtil.h"
#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"
#include "sorbel/zip/ZipTestFault.h"

using namespace Sorbel;
using ZipTest::Bytes;
using ZipTest::TempDir;
using ZipTest::W;

namespace
{

std::string Narrow(const wchar_t* w)
{
    return std::string(w, w + std::wcslen(w));
}

// Extracts entry `index` into memory in one call.
Bytes ExtractToMemory(HZIP hz, int index, unsigned long* rcOut = nullptr)
{
    ZIPENTRY ze;
    if (GetZipItem(hz, index, &ze) != ZR_OK)
        return Bytes();
    Bytes out(static_cast<std::size_t>(ze.uncompressedSize));
    const unsigned long rc = UnzipItem(hz, index, out.data(), static_cast<unsigned>(out.size()));
    if (rcOut != nullptr)
        *rcOut = rc;
    return out;
}

class ZipReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dir.Path().empty());
        text = ZipTest::TextBytes(40000, 11);
        noise = ZipTest::RandomBytes(70000, 12);
        ZipTest::WriteFile(dir / "text.txt", text);
        ZipTest::WriteFile(dir / "noise.bin", noise);
        ZipTest::WriteFile(dir / "empty.dat", Bytes());
    }
    // Runs `cmd` inside the temporary folder.
    int Sh(const std::string& cmd) { return TempDir::Run("cd '" + dir.Path() + "' && " + cmd); }
    // Runs a python3 script inside the temporary folder.
    int Py(const std::string& script)
    {
        ZipTest::WriteText(dir / "gen.py", script);
        return Sh("python3 gen.py");
    }

    TempDir dir;
    Bytes text;
    Bytes noise;
};

}  // namespace

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedEntriesWithTheirTimes)
{
    ASSERT_EQ(Sh("touch -d '2021-06-05 10:20:30 UTC' text.txt && zip -q -X -0 stored.zip text.txt noise.bin "
                 "empty.dat"
                 " && zip -q -9 deflated.zip text.txt noise.bin empty.dat"),
              0);
    for (const char* name : {"stored.zip", "deflated.zip"})
    {
        SCOPED_TRACE(name);
        HZIP hz = OpenZip(W(dir / name).c_str(), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        ZIPENTRY ze;
        ASSERT_EQ(GetZipItem(hz, -1, &ze), ZR_OK);
        ASSERT_EQ(ze.index, 3);
        const Bytes* expected[] = {&text, &noise, nullptr};
        for (int i = 0; i < 3; i++)
        {
            ASSERT_EQ(GetZipItem(hz, i, &ze), ZR_OK);
            const Bytes want = expected[i] != nullptr ? *expected[i] : Bytes();
            EXPECT_EQ(ze.uncompressedSize, static_cast<int>(want.size()));
            unsigned long rc = 1;
            EXPECT_EQ(ExtractToMemory(hz, i, &rc), want);
            EXPECT_EQ(rc, ZR_OK);
        }
        ASSERT_EQ(GetZipItem(hz, 0, &ze), ZR_OK);
        EXPECT_EQ(Narrow(ze.name), "text.txt");
        // zip keeps the modification time in its "UT" field (unless -X, which the first archive
        // used, so that one falls back to the DOS stamp in local time: same second either way).
        EXPECT_EQ(ze.writeTime / 10000000ULL - 11644473600ULL, 1622888430ULL);
        EXPECT_EQ(ze.attributes & ZIP_ATTR_DIRECTORY, 0u);

        // To a file below the base folder, then to a descriptor.
        ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / std::string("out-") + name).c_str()), ZR_OK);
        EXPECT_EQ(UnzipItem(hz, 1, L"sub/noise.bin"), ZR_OK);
        EXPECT_EQ(ZipTest::ReadFile(dir / std::string("out-") + name + "/sub/noise.bin"), noise);
        EXPECT_EQ(UnzipItem(hz, 2, L"empty.dat"), ZR_OK);
        struct stat st;
        ASSERT_EQ(stat((dir / std::string("out-") + name + "/empty.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        const int fd = open((dir / "via-fd.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(UnzipItemHandle(hz, 0, fd), ZR_OK);
        close(fd);
        EXPECT_EQ(ZipTest::ReadFile(dir / "via-fd.txt"), text);
        EXPECT_EQ(CloseZipU(hz), ZR_OK);
    }
}

TEST_F(ZipReaderTest, ExtractedFileGetsTheEntryModificationTime)
{
    ASSERT_EQ(Sh("touch -d '2020-01-02 03:04:06 UTC' text.txt && zip -q t.zip text.txt"), 0);
    HZIP hz = OpenZip(W(dir / "t.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "x").c_str()), ZR_OK);
    ASSERT_EQ(UnzipItem(hz, 0, L"text.txt"), ZR_OK);
    struct stat st;
    ASSERT_EQ(stat((dir / "x/text.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1577934246);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, FolderEntriesAreReportedAndCreated)
{
    ASSERT_EQ(Sh("mkdir -p d/e && cp text.txt d/e/ && zip -q -r dirs.zip d"), 0);
    HZIP hz = OpenZip(W(dir / "dirs.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "out").c_str()), ZR_OK);
    ZIPENTRY ze;
    ASSERT_EQ(GetZipItem(hz, -1, &ze), ZR_OK);
    int folders = 0;
    for (int i = 0, n = ze.index; i < n; i++)
    {
        ASSERT_EQ(GetZipItem(hz, i, &ze), ZR_OK);
        if (ze.attributes & ZIP_ATTR_DIRECTORY)
            folders++;
        EXPECT_EQ(UnzipItem(hz, i, ze.name), ZR_OK) << Narrow(ze.name);
    }
    EXPECT_EQ(folders, 2);
    EXPECT_EQ(ZipTest::ReadFile(dir / "out/d/e/text.txt"), text);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, EmptyArchiveHasNoEntries)
{
    ASSERT_EQ(Sh("python3 -c \"import zipfile; zipfile.ZipFile('empty.zip', 'w').close()\""), 0);
    const Bytes b = ZipTest::ReadFile(dir / "empty.zip");
    ASSERT_EQ(b.size(), 22u);
    HZIP hz = OpenZip(W(dir / "empty.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ZIPENTRY ze;
    EXPECT_EQ(GetZipItem(hz, -1, &ze), ZR_OK);
    EXPECT_EQ(ze.index, 0);
    EXPECT_EQ(GetZipItem(hz, 0, &ze), ZR_ARGS);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, ArchiveCommentUpToTheSearchLimit)
{
    ASSERT_EQ(Py(R"(import zipfile
for n, size in (('c60000.zip', 60000), ('c65535.zip', 65535)):
    z = zipfile.ZipFile(n, 'w'); z.writestr('a.txt', 'hello'); z.comment = b'#' * size; z.close()
)"),
              0);
    HZIP hz = OpenZip(W(dir / "c60000.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    unsigned long rc = 1;
    const Bytes got = ExtractToMemory(hz, 0, &rc);
    EXPECT_EQ(rc, ZR_OK);
    EXPECT_EQ(std::string(got.begin(), got.end()), "hello");
    CloseZipU(hz);

    // Its end record starts 65557 bytes before the end, beyond the 0xFFFF bytes searched.
    EXPECT_EQ(OpenZip(W(dir / "c65535.zip").c_str(), nullptr, nullptr), nullptr);
    wchar_t msg[64];
    FormatZipMessageU(ZR_RECENT, msg, 64);
    EXPECT_EQ(Narrow(msg), "Couldn't create/open file");
}

TEST_F(ZipReaderTest, DataInFrontOfTheArchiveIsSkipped)
{
    ASSERT_EQ(Sh("zip -q plain.zip text.txt noise.bin && head -c 5000 /dev/urandom > sfx.zip && cat "
                 "plain.zip >> sfx.zip"),
              0);
    HZIP hz = OpenZip(W(dir / "sfx.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ExtractToMemory(hz, 0), text);
    EXPECT_EQ(ExtractToMemory(hz, 1), noise);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, DescriptorOnlyArchiveWrittenThroughAPipe)
{
    // zip writing to a pipe cannot seek back, so every entry carries a data descriptor.
    ASSERT_EQ(Sh("zip -q - text.txt noise.bin | cat > piped.zip"), 0);
    const ZipTest::ParsedArchive pa = ZipTest::Parse(ZipTest::ReadFile(dir / "piped.zip"));
    ASSERT_TRUE(pa.ok);
    ASSERT_EQ(pa.list.size(), 2u);
    EXPECT_TRUE(pa.list[0].localFlags & 8);
    HZIP hz = OpenZip(W(dir / "piped.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ExtractToMemory(hz, 0), text);
    EXPECT_EQ(ExtractToMemory(hz, 1), noise);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, EncipheredEntriesNeedTheRightPassword)
{
    ASSERT_EQ(Sh("zip -q -P 'open sesame' enc.zip text.txt && zip -q -0 -P 'open sesame' enc0.zip noise.bin"),
              0);
    for (const char* name : {"enc.zip", "enc0.zip"})
    {
        SCOPED_TRACE(name);
        const Bytes& want = std::string(name) == "enc.zip" ? text : noise;
        HZIP hz = OpenZip(W(dir / name).c_str(), "open sesame", nullptr);
        ASSERT_NE(hz, nullptr);
        ZIPENTRY ze;
        ASSERT_EQ(GetZipItem(hz, 0, &ze), ZR_OK);
        EXPECT_EQ(ze.compressedSize > 12, true);
        unsigned long rc = 1;
        EXPECT_EQ(ExtractToMemory(hz, 0, &rc), want);
        EXPECT_EQ(rc, ZR_OK);
        CloseZipU(hz);

        hz = OpenZip(W(dir / name).c_str(), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        rc = ZR_OK;
        ExtractToMemory(hz, 0, &rc);
        EXPECT_NE(rc, ZR_OK);
        CloseZipU(hz);

        // About one wrong password in 256 passes the one-byte check; none may yield "success".
        const Bytes archive = ZipTest::ReadFile(dir / name);
        int passedCheck = 0;
        for (int i = 0; i < 1500; i++)
        {
            const std::string pw = "wrong-" + std::to_string(i);
            hz = OpenZip(const_cast<unsigned char*>(archive.data()), static_cast<unsigned>(archive.size()),
                         pw.c_str(), nullptr);
            ASSERT_NE(hz, nullptr);
            ExtractToMemory(hz, 0, &rc);
            EXPECT_NE(rc, ZR_OK) << pw;
            if (rc != ZR_PASSWORD)
                passedCheck++;  // got as far as inflating garbage
            CloseZipU(hz);
        }
        SUCCEED() << passedCheck << " wrong passwords passed the check byte";
    }
}

TEST_F(ZipReaderTest, ReadingInBufferSizedSteps)
{
    ASSERT_EQ(Sh("zip -q steps.zip text.txt && zip -q -0 steps0.zip text.txt"), 0);
    for (const char* name : {"steps.zip", "steps0.zip"})
    {
        SCOPED_TRACE(name);
        HZIP hz = OpenZip(W(dir / name).c_str(), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        Bytes got;
        unsigned char buf[16384];
        std::vector<unsigned long> results;
        for (int step = 0; step < 5; step++)
        {
            const unsigned long rc = UnzipItem(hz, 0, buf, sizeof buf);
            results.push_back(rc);
            const std::size_t n = std::min<std::size_t>(sizeof buf, text.size() - got.size());
            got.insert(got.end(), buf, buf + n);
            if (rc != ZR_MORE)
                break;
        }
        EXPECT_EQ(results, (std::vector<unsigned long>{ZR_MORE, ZR_MORE, ZR_OK}));
        EXPECT_EQ(got, text);
        CloseZipU(hz);
    }
}

TEST_F(ZipReaderTest, NamesThatClimbOutStayBelowTheBaseFolder)
{
    // ZipInfo's constructor would clean the names; setting filename afterwards keeps them raw.
    ASSERT_EQ(Py(R"(import zipfile
z = zipfile.ZipFile('evil.zip', 'w')
for n in ('../evil1.txt', 'a/../../evil2.txt', '/abs/evil3.txt', 'C:\\x\\..\\..\\evil4.txt', './ok.txt',
          'c/../..\0/evil5.txt'):
    zi = zipfile.ZipInfo('x'); zi.filename = n; z.writestr(zi, 'payload')
z.close()
)"),
              0);
    HZIP hz = OpenZip(W(dir / "evil.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "jail/inner").c_str()), ZR_OK);
    // A name read as a C string ends at its first 0 byte, and is cleaned as such.
    const char* reported[] = {"evil1.txt", "a/evil2.txt", "abs/evil3.txt", "x/evil4.txt", "ok.txt", "c"};
    for (int i = 0; i < 6; i++)
    {
        ZIPENTRY ze;
        ASSERT_EQ(GetZipItem(hz, i, &ze), ZR_OK);
        EXPECT_EQ(Narrow(ze.name), reported[i]);
        EXPECT_EQ(UnzipItem(hz, i, ze.name), ZR_OK);
        EXPECT_EQ(ZipTest::ReadFile(dir / "jail/inner/" + reported[i]),
                  Bytes({'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
    }
    // A caller's relative path is held to the same rule.
    EXPECT_EQ(UnzipItem(hz, 4, L"../escape.txt"), ZR_NOFILE);
    EXPECT_EQ(UnzipItem(hz, 4, L"a/../../escape.txt"), ZR_NOFILE);
    EXPECT_EQ(access((dir / "jail/escape.txt").c_str(), F_OK), -1);
    EXPECT_EQ(Sh("test -z \"$(ls jail | grep -v inner)\""), 0)
        << "something was written beside the base folder";
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, FindsEntriesWithAndWithoutCase)
{
    ASSERT_EQ(Sh("cp text.txt UPPER.TXT && zip -q find.zip noise.bin UPPER.TXT"), 0);
    HZIP hz = OpenZip(W(dir / "find.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    int index = 7;
    ZIPENTRY ze;
    EXPECT_EQ(FindZipItem(hz, L"upper.txt", false, &index, &ze), ZR_NOTFOUND);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(ze.index, -1);
    EXPECT_EQ(FindZipItem(hz, L"upper.txt", true, &index, &ze), ZR_OK);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(Narrow(ze.name), "UPPER.TXT");
    EXPECT_EQ(ExtractToMemory(hz, index), text);
    CloseZipU(hz);
}

TEST_F(ZipReaderTest, DescriptorAtAnOffsetAndOneThatCannotSeek)
{
    ASSERT_EQ(
        Sh("zip -q inner.zip text.txt && head -c 100 /dev/zero > at100.bin && cat inner.zip >> at100.bin"),
        0);
    int fd = open((dir / "at100.bin").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    HZIP hz = OpenZipHandle(fd, nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ExtractToMemory(hz, 0), text);
    CloseZipU(hz);
    EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the caller's descriptor must stay open";
    close(fd);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_EQ(OpenZipHandle(p[0], nullptr, nullptr), nullptr);
    wchar_t msg[80];
    FormatZipMessageU(ZR_RECENT, msg, 80);
    EXPECT_EQ(Narrow(msg), "Zip-bug: trying to seek the unseekable");
    close(p[0]);
    close(p[1]);
}

namespace
{
class FixedTail : public CZipFileTail
{
public:
    explicit FixedTail(int size) : buf_(static_cast<std::size_t>(size)) {}
    void* GetTailBuffer() override { return buf_.data(); }
    int GetTailSize() override { return static_cast<int>(buf_.size()); }
    std::int64_t GetZipEnd() override { return zipEnd; }
    std::int64_t zipEnd = 0;
    Bytes buf_;
};
}  // namespace

TEST_F(ZipReaderTest, TailObjectSeesTheTrailerAndSetsTheEnd)
{
    ASSERT_EQ(Sh("zip -q tailed.zip text.txt"), 0);
    const std::size_t zipSize = ZipTest::ReadFile(dir / "tailed.zip").size();
    ASSERT_EQ(Sh("printf 'TRAILER-16-BYTES' >> tailed.zip"), 0);
    // Without the hook the trailer hides nothing here, but the hook must see it and steer the search.
    FixedTail tail(16);
    tail.zipEnd = static_cast<std::int64_t>(zipSize);
    HZIP hz = OpenZip(W(dir / "tailed.zip").c_str(), nullptr, &tail);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(std::string(tail.buf_.begin(), tail.buf_.end()), "TRAILER-16-BYTES");
    EXPECT_EQ(ExtractToMemory(hz, 0), text);
    CloseZipU(hz);

    tail.zipEnd = static_cast<std::int64_t>(zipSize) - 30;  // cuts the end record off
    EXPECT_EQ(OpenZip(W(dir / "tailed.zip").c_str(), nullptr, &tail), nullptr);
}

TEST_F(ZipReaderTest, DamagedDataIsAnErrorNotSuccess)
{
    ASSERT_EQ(Sh("zip -q -0 s.zip noise.bin && zip -q d.zip text.txt"), 0);
    for (const char* name : {"s.zip", "d.zip"})
    {
        SCOPED_TRACE(name);
        Bytes b = ZipTest::ReadFile(dir / name);
        const ZipTest::ParsedArchive pa = ZipTest::Parse(b);
        ASSERT_TRUE(pa.ok);
        const std::size_t data =
            pa.list[0].localOffset + 30 + pa.list[0].name.size() + pa.list[0].localExtraLength;
        b[data + pa.list[0].compressedSize / 2] ^= 0x40;
        HZIP hz = OpenZip(b.data(), static_cast<unsigned>(b.size()), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        unsigned long rc = ZR_OK;
        ExtractToMemory(hz, 0, &rc);
        EXPECT_TRUE(rc == ZR_CORRUPT || rc == ZR_FLATE) << std::hex << rc;
        EXPECT_EQ(SetUnzipBaseDir(hz, W(dir / "dmg").c_str()), ZR_OK);
        EXPECT_NE(UnzipItem(hz, 0, L"bad.out"), ZR_OK);
        EXPECT_EQ(access((dir / "dmg/bad.out").c_str(), F_OK), -1) << "a damaged entry left a file behind";
        CloseZipU(hz);
    }
}

TEST_F(ZipReaderTest, DeclaredSizeOrChecksumThatDoNotMatchAreErrors)
{
    ASSERT_EQ(Sh("zip -q -0 s.zip text.txt && zip -q d.zip text.txt"), 0);
    auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v)
    {
        for (int k = 0; k < 4; k++) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
    };
    // Each change is made in the local header and the central record alike, so the records agree
    // with each other and only the data can tell.
    const struct
    {
        const char* what;
        std::size_t localField;    // offset in the local header
        std::size_t centralField;  // offset in the central record
        int delta;
    } cases[] = {
        {"size one short", 22, 24, -1},
        {"size one over", 22, 24, +1},
        {"checksum off by one", 14, 16, +1},
    };
    for (const char* name : {"s.zip", "d.zip"})
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(name) + ": " + c.what);
            Bytes b = ZipTest::ReadFile(dir / name);
            const ZipTest::ParsedArchive pa = ZipTest::Parse(b);
            ASSERT_TRUE(pa.ok);
            const ZipTest::ParsedEntry& e = pa.list[0];
            const std::uint32_t v = ZipTest::Le32(b, e.localOffset + c.localField) + c.delta;
            put32(b, e.localOffset + c.localField, v);
            put32(b, e.centralOffset + c.centralField, v);
            if (e.method == 0 && c.localField == 22)
            {
                put32(b, e.localOffset + 18, v);  // a stored entry's two sizes must agree
                put32(b, e.centralOffset + 20, v);
            }
            HZIP hz = OpenZip(b.data(), static_cast<unsigned>(b.size()), nullptr, nullptr);
            ASSERT_NE(hz, nullptr);
            Bytes out(text.size() + 16);
            EXPECT_NE(UnzipItem(hz, 0, out.data(), static_cast<unsigned>(out.size())), ZR_OK);
            CloseZipU(hz);
        }
    }
}

TEST_F(ZipReaderTest, TruncatedArchivesInMemoryFailCleanly)
{
    ASSERT_EQ(Sh("zip -q -0 t0.zip text.txt empty.dat && zip -q t9.zip text.txt noise.bin"), 0);
    for (const char* name : {"t0.zip", "t9.zip"})
    {
        SCOPED_TRACE(name);
        const Bytes full = ZipTest::ReadFile(dir / name);
        const std::size_t step = full.size() > 20000 ? 97 : 1;
        for (std::size_t len = 0; len < full.size(); len += step)
        {
            // An exact-size heap copy, so any read past the end is caught by the address sanitizer.
            std::unique_ptr<unsigned char[]> cut(new unsigned char[len + 1]);
            std::memcpy(cut.get(), full.data(), len);
            HZIP hz = OpenZip(cut.get(), static_cast<unsigned>(len), nullptr, nullptr);
            if (hz == nullptr)
                continue;
            ZIPENTRY ze;
            if (GetZipItem(hz, -1, &ze) == ZR_OK)
            {
                for (int i = 0, n = ze.index; i < n; i++)
                {
                    unsigned long rc = ZR_OK;
                    ExtractToMemory(hz, i, &rc);
                }
            }
            CloseZipU(hz);
        }
        // Every cut short of the whole archive loses the end record, so none may open.
        for (std::size_t len : {full.size() - 1, full.size() - 22, std::size_t(21), std::size_t(0)})
        {
            std::unique_ptr<unsigned char[]> cut(new unsigned char[len + 1]);
            std::memcpy(cut.get(), full.data(), len);
            EXPECT_EQ(OpenZip(cut.get(), static_cast<unsigned>(len), nullptr, nullptr), nullptr) << len;
        }
    }
}

TEST(ZipReaderApi, HandlesAndMessages)
{
    ZIPENTRY ze;
    EXPECT_EQ(GetZipItem(nullptr, 0, &ze), ZR_ARGS);
    EXPECT_FALSE(IsZipHandleU(nullptr));

    unsigned char block[64];
    HZIP writer = CreateZip(block, sizeof block, nullptr);
    ASSERT_NE(writer, nullptr);
    EXPECT_FALSE(IsZipHandleU(writer));
    EXPECT_EQ(GetZipItem(writer, 0, &ze), ZR_ZMODE);
    wchar_t msg[80];
    FormatZipMessageU(ZR_RECENT, msg, 80);
    EXPECT_EQ(Narrow(msg), "Caller: mixing creation and opening of zip");
    CloseZipZ(writer);

    wchar_t small[8];
    EXPECT_EQ(FormatZipMessageU(ZR_CORRUPT, small, 8), 35u);
    EXPECT_EQ(Narrow(small), "Zipfile");
    EXPECT_EQ(FormatZipMessageU(0x12345, msg, 80), 23u);
    EXPECT_EQ(Narrow(msg), "unknown zip result code");
    EXPECT_EQ(FormatZipMessageU(ZR_PASSWORD, nullptr, 0), 25u);
}

// Behind a 100-byte prefix, read from a descriptor at offset 100, with offsets
// counted from the start of the file (our writer given a descriptor at offset 100).
// Offsets counted from the archive's start: DescriptorAtAnOffsetAndOneThatCannotSeek.
TEST_F(ZipReaderTest, ArchiveBehindAPrefixWithAbsoluteOffsetsReads)
{
    const int fd = open((dir / "absolute.bin").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const Bytes prefix(100, 0);
    ASSERT_EQ(write(fd, prefix.data(), prefix.size()), 100);
    HZIP hz = CreateZipHandle(fd, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(ZipAdd(hz, L"text.txt", W(dir / "text.txt").c_str()), ZR_OK);
    ASSERT_EQ(CloseZipZ(hz), ZR_OK);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    hz = OpenZipHandle(fd, nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    EXPECT_EQ(ExtractToMemory(hz, 0), text);
    CloseZipU(hz);
    close(fd);
}

TEST_F(ZipReaderTest, FailedExtractionLeavesTheExistingFileAlone)
{
    ASSERT_EQ(Sh("zip -q -0 stored.zip text.txt"), 0);
    Bytes archive = ZipTest::ReadFile(dir / "stored.zip");
    const ZipTest::ParsedArchive pa = ZipTest::Parse(archive);
    ASSERT_TRUE(pa.ok);
    const ZipTest::ParsedEntry& entry = pa.list[0];
    const std::size_t data =
        entry.localOffset + 30 + ZipTest::Le16(archive, entry.localOffset + 26) + entry.localExtraLength;
    archive[data + 10] ^= 0xFF;  // the CRC no longer matches
    ZipTest::WriteFile(dir / "damaged.zip", archive);
    ASSERT_EQ(Sh("mkdir -p out"), 0);
    ZipTest::WriteText(dir / "out/text.txt", "the file that was there before");

    HZIP hz = OpenZip(W(dir / "damaged.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "out").c_str()), ZR_OK);
    EXPECT_NE(UnzipItem(hz, 0, L"text.txt"), ZR_OK);
    CloseZipU(hz);
    const Bytes kept = ZipTest::ReadFile(dir / "out/text.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the file that was there before");
    EXPECT_EQ(Sh("test \"$(ls -A out)\" = text.txt"), 0) << "a temporary file was left behind";
}

TEST_F(ZipReaderTest, LinkedFolderInsideTheTargetIsNotFollowed)
{
    ASSERT_EQ(Sh("mkdir -p jail outside && ln -s ../outside jail/link && mkdir -p src/link && "
                 "cp text.txt src/link/x.txt && cd src && zip -q ../linked.zip link/x.txt"),
              0);
    HZIP hz = OpenZip(W(dir / "linked.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "jail").c_str()), ZR_OK);
    ZIPENTRY ze;
    ASSERT_EQ(GetZipItem(hz, 0, &ze), ZR_OK);
    EXPECT_EQ(UnzipItem(hz, 0, ze.name), ZR_NOFILE);
    CloseZipU(hz);
    EXPECT_EQ(access((dir / "outside/x.txt").c_str(), F_OK), -1);
}

TEST_F(ZipReaderTest, EntriesSharingTheirDataAreRefused)
{
    // Two central records pointing at one local header: the overlapping-entry
    // bomb in its smallest form.
    ASSERT_EQ(Py(R"(import struct, zipfile
z = zipfile.ZipFile('shared.zip', 'w', zipfile.ZIP_DEFLATED)
z.writestr('a.txt', 'same payload' * 100)
z.writestr('b.txt', 'same payload' * 100)
z.close()
d = bytearray(open('shared.zip', 'rb').read())
end = d.rfind(b'PK\x05\x06')
cd = struct.unpack_from('<I', d, end + 16)[0]
second = d.find(b'PK\x01\x02', cd + 4)
d[second + 42:second + 46] = d[cd + 42:cd + 46]
open('shared.zip', 'wb').write(d)
)"),
              0);
    HZIP hz = OpenZip(W(dir / "shared.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    for (int i = 0; i < 2; i++)
    {
        unsigned long rc = ZR_OK;
        ExtractToMemory(hz, i, &rc);
        EXPECT_EQ(rc, ZR_CORRUPT) << "entry " << i;
    }
    CloseZipU(hz);

    // The same archive untouched extracts both.
    ASSERT_EQ(Py(R"(import zipfile
z = zipfile.ZipFile('fine.zip', 'w', zipfile.ZIP_DEFLATED)
z.writestr('a.txt', 'same payload' * 100)
z.writestr('b.txt', 'same payload' * 100)
z.close()
)"),
              0);
    hz = OpenZip(W(dir / "fine.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    for (int i = 0; i < 2; i++)
    {
        unsigned long rc = ZR_CORRUPT;
        EXPECT_EQ(ExtractToMemory(hz, i, &rc).size(), 1200u);
        EXPECT_EQ(rc, ZR_OK);
    }
    CloseZipU(hz);
}

// The reader keeps the folder it extracted into for the next entry to the same folder. A folder
// removed in between is made again; one replaced by a link still never leads an entry through it.
TEST_F(ZipReaderTest, FolderChangedBetweenEntriesIsMadeAgainOrNotFollowed)
{
    ASSERT_EQ(Sh("zip -q plain.zip text.txt && mkdir -p jail outside"), 0);
    HZIP hz = OpenZip(W(dir / "plain.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "jail").c_str()), ZR_OK);

    ASSERT_EQ(UnzipItem(hz, 0, L"d/a.txt"), ZR_OK);
    ASSERT_EQ(Sh("rm -r jail/d"), 0);
    EXPECT_EQ(UnzipItem(hz, 0, L"d/b.txt"), ZR_OK);
    EXPECT_EQ(ZipTest::ReadFile(dir / "jail/d/b.txt"), text);

    ASSERT_EQ(Sh("mv jail/d moved && ln -s ../outside jail/d"), 0);
    UnzipItem(hz, 0, L"d/c.txt");
    EXPECT_EQ(Sh("test -z \"$(ls -A outside)\""), 0) << "an entry went through the link";
    CloseZipU(hz);
}

// The reader keeps several folders open while entries alternate between them, and only so many:
// entries over more folders than it keeps all land in their own folders, a kept folder removed in
// between is made again, and closing the reader releases every folder it kept.
TEST_F(ZipReaderTest, EntriesAlternatingOverManyFoldersLandAndTheFoldersAreReleased)
{
    auto openDescriptors = []
    {
        int count = 0;
        if (DIR* d = opendir("/proc/self/fd"))
        {
            while (readdir(d) != nullptr) ++count;
            closedir(d);
        }
        return count;
    };
    ASSERT_EQ(Sh("zip -q plain.zip text.txt && mkdir -p jail"), 0);
    const int before = openDescriptors();
    HZIP hz = OpenZip(W(dir / "plain.zip").c_str(), nullptr, nullptr);
    ASSERT_NE(hz, nullptr);
    ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / "jail").c_str()), ZR_OK);

    constexpr int kFolders = 70;  // more than the reader keeps open
    auto name = [](int folder, int round)
    { return "d" + std::to_string(folder) + "/e" + std::to_string(round) + ".txt"; };
    for (int f = 0; f < kFolders; f++)
        ASSERT_EQ(UnzipItem(hz, 0, W(name(f, 0)).c_str()), ZR_OK) << f;
    ASSERT_EQ(Sh("rm -r jail/d" + std::to_string(kFolders - 1)), 0);  // the folder used last
    for (int f = kFolders - 1; f >= 0; f--)
        ASSERT_EQ(UnzipItem(hz, 0, W(name(f, 1)).c_str()), ZR_OK) << f;
    CloseZipU(hz);
    EXPECT_EQ(openDescriptors(), before) << "a folder stayed open after the reader closed";

    for (int f = 0; f < kFolders; f++)
    {
        EXPECT_EQ(ZipTest::ReadFile(dir / ("jail/" + name(f, 1))), text) << f;
        if (f != kFolders - 1)
        {
            EXPECT_EQ(ZipTest::ReadFile(dir / ("jail/" + name(f, 0))), text) << f;
        }
    }
    EXPECT_EQ(Sh("test \"$(ls -A jail/d" + std::to_string(kFolders - 1) + ")\" = e1.txt"), 0);
}

namespace
{
// The names in a folder, sorted and joined by spaces ("" when it is empty or missing).
std::string Listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (const dirent* ent = readdir(d))
        {
            const std::string name = ent->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "" : " ") + name;
    return out;
}

mode_t CurrentUmask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// The ways an entry reaches its target's name: an unnamed file linked into place, a named temporary
// file renamed over it (as on file systems without unnamed files), and an unnamed file whose link is
// refused (as a security module may), which then takes the named way.
enum class Way
{
    kUnnamedFile,
    kNamedFile,
    kLinkRefused,
};

class ZipReaderWayTest : public ZipReaderTest, public ::testing::WithParamInterface<Way>
{
protected:
    void SetUp() override
    {
        ZipReaderTest::SetUp();
        Zip::SetZipTestFault(GetParam() == Way::kNamedFile     ? Zip::TestFault::kNoUnnamedFiles
                             : GetParam() == Way::kLinkRefused ? Zip::TestFault::kLinkRefused
                                                               : Zip::TestFault::kNone);
    }
    void TearDown() override { Zip::SetZipTestFault(Zip::TestFault::kNone); }
};

INSTANTIATE_TEST_SUITE_P(Ways, ZipReaderWayTest,
                         ::testing::Values(Way::kUnnamedFile, Way::kNamedFile, Way::kLinkRefused),
                         [](const ::testing::TestParamInfo<Way>& info)
                         {
                             return info.param == Way::kUnnamedFile ? "UnnamedFile"
                                    : info.param == Way::kNamedFile ? "NamedFile"
                                                                    : "LinkRefused";
                         });

// Whether the file system of `folder` makes unnamed files.
bool UnnamedFilesIn(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Whether `name` is one the reader gives its named temporary files.
bool IsTemporaryName(const std::string& name)
{
    return name.size() == 15 && name.compare(0, 7, ".unzip-") == 0 &&
           name.find_first_not_of("0123456789abcdef", 7) == std::string::npos;
}

// How many of the entries name(folder, round) below `base`, for `folders` folders and `rounds`
// rounds, do not hold `expected`.
template <typename Name>
int MissingEntries(const std::string& base, int folders, int rounds, Name name, const Bytes& expected)
{
    int missing = 0;
    for (int r = 0; r < rounds; r++)
    {
        for (int f = 0; f < folders; f++) missing += ZipTest::ReadFile(base + "/" + name(f, r)) != expected;
    }
    return missing;
}

// Extracts the archive's first entry (40000 bytes) as text.txt into `out` in a child that the
// file-size limit kills midway (SIGXFSZ).
void ExtractKilledMidway(const std::string& archive, const std::string& out)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        prctl(PR_SET_DUMPABLE, 0);  // no core file from the signal
        signal(SIGXFSZ, SIG_DFL);
        const struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        HZIP hz = OpenZip(W(archive).c_str(), nullptr, nullptr);
        if (hz != nullptr && SetUnzipBaseDir(hz, W(out).c_str()) == ZR_OK)
            UnzipItem(hz, 0, L"text.txt");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction was not stopped midway";
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
}

// Lowers this process's descriptor limit so that exactly `free` descriptor numbers below it are unused.
bool LeaveFreeDescriptors(int free)
{
    int limit = 0;
    for (int left = free;; limit++)
    {
        if (fcntl(limit, F_GETFD) == -1 && errno == EBADF && left-- == 0)
            break;
    }
    const struct rlimit rl = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}
}  // namespace

// An entry takes its target's name only once complete: a new name, an existing file or a link in
// its place each end as the entry's file (the link replaced, never followed), with the entry's mode
// and time; a failed entry leaves whatever was there, and nothing else, in the folder.
TEST_P(ZipReaderWayTest, EntryReplacesItsTargetOnlyWhenCompleteAndLeavesNothingElse)
{
    ASSERT_EQ(Sh("touch -d '2020-01-02 03:04:06 UTC' text.txt && zip -q plain.zip text.txt && "
                 "cp -p text.txt ro.txt && chmod 444 ro.txt && zip -q readonly.zip ro.txt && "
                 "zip -q -0 stored.zip text.txt && mkdir -p outside"),
              0);
    Bytes damaged = ZipTest::ReadFile(dir / "stored.zip");
    const ZipTest::ParsedArchive pa = ZipTest::Parse(damaged);
    ASSERT_TRUE(pa.ok);
    const std::size_t data = pa.list[0].localOffset + 30 + ZipTest::Le16(damaged, pa.list[0].localOffset + 26) +
                             pa.list[0].localExtraLength;
    damaged[data + 10] ^= 0xFF;  // the CRC no longer matches
    ZipTest::WriteFile(dir / "damaged.zip", damaged);
    const std::string before = "the file that was there before";
    const mode_t writable = 0666 & ~CurrentUmask();

    enum Existing { kNothing, kFile, kLink };
    struct Case
    {
        const char* what;
        const char* archive;
        Existing existing;
        bool succeeds;
        mode_t mode;  // of the file left at the name
    };
    const Case cases[] = {
        {"new name", "plain.zip", kNothing, true, writable},
        {"existing file replaced", "plain.zip", kFile, true, writable},
        {"link at the name replaced, not followed", "plain.zip", kLink, true, writable},
        {"read-only entry to a new name", "readonly.zip", kNothing, true, 0444},
        {"read-only entry over an existing file", "readonly.zip", kFile, true, 0444},
        {"CRC mismatch with nothing there", "damaged.zip", kNothing, false, 0},
        {"CRC mismatch over an existing file", "damaged.zip", kFile, false, writable},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(n);
        const std::string victim = "outside/victim" + std::to_string(n++);
        ZipTest::WriteText(dir / victim, before);
        ASSERT_EQ(Sh("mkdir -p " + out), 0);
        if (c.existing == kFile)
            ZipTest::WriteText(dir / (out + "/text.txt"), before);
        if (c.existing == kLink)
        {
            ASSERT_EQ(Sh("ln -s ../" + victim + " " + out + "/text.txt"), 0);
        }

        HZIP hz = OpenZip(W(dir / c.archive).c_str(), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / out).c_str()), ZR_OK);
        const unsigned long rc = UnzipItem(hz, 0, L"text.txt");
        CloseZipU(hz);

        EXPECT_EQ(rc == ZR_OK, c.succeeds) << rc;
        EXPECT_EQ(Listing(dir / out), c.succeeds || c.existing != kNothing ? "text.txt" : "");
        const Bytes now = ZipTest::ReadFile(dir / (out + "/text.txt"));
        if (c.succeeds)
        {
            EXPECT_EQ(now, text);
            struct stat st;
            ASSERT_EQ(lstat((dir / (out + "/text.txt")).c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, c.mode);
            EXPECT_EQ(st.st_mtime, 1577934246);
        }
        else if (c.existing == kFile)
        {
            EXPECT_EQ(std::string(now.begin(), now.end()), before);
        }
        const Bytes untouched = ZipTest::ReadFile(dir / victim);
        EXPECT_EQ(std::string(untouched.begin(), untouched.end()), before);
    }
}

// A process that dies while writing an entry (here killed by SIGXFSZ at the file-size limit) leaves
// the target as it was: the entry's file had no name yet, or (the named way) only its own temporary one.
TEST_P(ZipReaderWayTest, ExtractionKilledMidwayLeavesNothingBehind)
{
    const bool named = GetParam() == Way::kNamedFile;
    if (!named && !UnnamedFilesIn(dir.Path()))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no unnamed files";
    ASSERT_EQ(Sh("zip -q plain.zip text.txt"), 0);
    for (const bool existing : {false, true})
    {
        SCOPED_TRACE(existing ? "over an existing file" : "to a new name");
        const std::string out = existing ? "over" : "new";
        ASSERT_EQ(Sh("mkdir -p " + out), 0);
        if (existing)
            ZipTest::WriteText(dir / (out + "/text.txt"), "before");
        ASSERT_NO_FATAL_FAILURE(ExtractKilledMidway(dir / "plain.zip", dir / out));
        std::string listing = Listing(dir / out);
        int temporaries = 0;
        std::string others;
        std::istringstream names(listing);
        for (std::string name; names >> name;)
        {
            if (IsTemporaryName(name))
                temporaries++;
            else
                others += (others.empty() ? "" : " ") + name;
        }
        EXPECT_EQ(others, existing ? "text.txt" : "") << listing;
        EXPECT_EQ(temporaries, named ? 1 : 0) << listing;
        if (existing)
        {
            const Bytes kept = ZipTest::ReadFile(dir / (out + "/text.txt"));
            EXPECT_EQ(std::string(kept.begin(), kept.end()), "before");
        }
    }
}

// The ways are forced by the tests alone: the variable that once switched them, set in a user's
// environment, leaves the unnamed way (an entry killed midway leaves no temporary file).
TEST_F(ZipReaderTest, FaultNamedInTheEnvironmentChangesNothing)
{
    if (!UnnamedFilesIn(dir.Path()))
        GTEST_SKIP() << "the file system of " << dir.Path() << " has no unnamed files";
    ASSERT_EQ(Sh("zip -q plain.zip text.txt && mkdir out"), 0);
    ASSERT_EQ(setenv("SORBEL_ZIP_TEST_FAULT", "no-unnamed-files", 1), 0);
    ExtractKilledMidway(dir / "plain.zip", dir / "out");
    unsetenv("SORBEL_ZIP_TEST_FAULT");
    EXPECT_EQ(Listing(dir / "out"), "") << "the named way was taken";
}

// A kept folder serves a later entry only while it is still the folder at its path: one moved away
// (the base folder too) receives no more entries, which go where opening the path would put them.
TEST_P(ZipReaderWayTest, FolderMovedAwayBetweenEntriesReceivesNoMore)
{
    ASSERT_EQ(Sh("zip -q plain.zip text.txt"), 0);
    struct Case
    {
        const char* what;
        std::vector<std::string> first;  // entries extracted before the change
        const char* change;              // run in a folder holding "jail", the base folder
        const char* then;                // the entry extracted after it
        bool lands;                      // in jail; else refused
        const char* moved;               // the moved folder, which keeps what it had
        const char* movedHolds;
    };
    const Case cases[] = {
        {"folder moved, a new one made in its place",
         {"a/1.txt", "b/1.txt"},
         "mv jail/a moved && mkdir jail/a",
         "a/2.txt",
         true,
         "moved",
         "1.txt"},
        {"folder moved, a link to it put in its place",
         {"a/1.txt"},
         "mv jail/a moved && ln -s ../moved jail/a",
         "a/2.txt",
         false,
         "moved",
         "1.txt"},
        {"parent folder moved, a link to it put in its place",
         {"a/b/1.txt", "c/1.txt"},
         "mv jail/a moved && ln -s ../moved jail/a",
         "a/b/2.txt",
         false,
         "moved/b",
         "1.txt"},
        {"base folder moved, a new one made in its place",
         {"a/1.txt"},
         "mv jail moved && mkdir jail",
         "a/2.txt",
         true,
         "moved/a",
         "1.txt"},
        {"base folder moved after an entry at its top",
         {"1.txt"},
         "mv jail moved && mkdir jail",
         "2.txt",
         true,
         "moved",
         "1.txt"},
        {"folder three deep moved, a new one made in its place",
         {"a/b/c/1.txt"},
         "mv jail/a/b/c moved && mkdir jail/a/b/c",
         "a/b/c/2.txt",
         true,
         "moved",
         "1.txt"},
        {"middle of a folder three deep moved, a link to it put in its place",
         {"a/b/c/1.txt"},
         "mv jail/a/b moved && ln -s ../../moved jail/a/b",
         "a/b/c/2.txt",
         false,
         "moved/c",
         "1.txt"},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string at = "case" + std::to_string(n++);
        ASSERT_EQ(Sh("mkdir -p " + at + "/jail"), 0);
        HZIP hz = OpenZip(W(dir / "plain.zip").c_str(), nullptr, nullptr);
        ASSERT_NE(hz, nullptr);
        ASSERT_EQ(SetUnzipBaseDir(hz, W(dir / (at + "/jail")).c_str()), ZR_OK);
        for (const std::string& name : c.first) ASSERT_EQ(UnzipItem(hz, 0, W(name).c_str()), ZR_OK) << name;
        ASSERT_EQ(Sh("cd " + at + " && " + c.change), 0);
        const unsigned long rc = UnzipItem(hz, 0, W(c.then).c_str());
        CloseZipU(hz);

        EXPECT_EQ(rc == ZR_OK, c.lands) << rc;
        if (c.lands)
        {
            EXPECT_EQ(ZipTest::ReadFile(dir / (at + "/jail/" + c.then)), text);
        }
        EXPECT_EQ(Listing(dir / (at + "/" + c.moved)), c.movedHolds);
    }
}

// With few descriptors left every entry lands that opening its folder part by part would land (which
// takes two at a time): the folders kept open for later entries are given back when an open runs out.
TEST_P(ZipReaderWayTest, EntriesLandWithFewDescriptorsLeft)
{
    ZipTest::WriteText(dir / "small.txt", "a small entry\n");
    ASSERT_EQ(Sh("zip -q small.zip small.txt"), 0);
    constexpr int kFolders = 65;
    constexpr int kRounds = 3;
    // Folders one and two deep by turns, taken one after the other in each round.
    auto name = [](int folder, int round)
    {
        return "d" + std::to_string(folder) + (folder % 2 != 0 ? "/s" : "") + "/e" + std::to_string(round) +
               ".txt";
    };
    for (const int free : {2, 9})
    {
        SCOPED_TRACE(std::to_string(free) + " descriptors free");
        const std::string out = "out" + std::to_string(free);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            HZIP hz = OpenZip(W(dir / "small.zip").c_str(), nullptr, nullptr);
            if (hz == nullptr || SetUnzipBaseDir(hz, W(dir / out).c_str()) != ZR_OK ||
                !LeaveFreeDescriptors(free))
                _exit(255);
            int failed = 0;
            for (int r = 0; r < kRounds; r++)
            {
                for (int f = 0; f < kFolders; f++)
                {
                    if (UnzipItem(hz, 0, W(name(f, r)).c_str()) != ZR_OK)
                        failed++;
                }
            }
            CloseZipU(hz);
            _exit(std::min(failed, 254));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int failed = WEXITSTATUS(status);
        EXPECT_EQ(failed, 0) << "255: the child could not start";
        const Bytes small = ZipTest::ReadFile(dir / "small.txt");
        EXPECT_EQ(MissingEntries(dir / out, kFolders, kRounds, name, small), 0);
        EXPECT_EQ(Sh("test -z \"$(find " + out + " -name '.unzip-*')\""), 0)
            << "a temporary file was left behind";
    }
}

// The folders a reader keeps open for its later entries leave the process room: with few
// descriptors free after a first reader extracted into many folders, a second reader lands every
// entry, as opening its folders part by part would, also in a process that already uses most of its
// descriptor limit. What the kept handles leave the caller's own opens: zip_descriptor_test.cpp.
TEST_F(ZipReaderTest, KeptFoldersLeaveRoomForOtherReaders)
{
    ZipTest::WriteText(dir / "small.txt", "a small entry\n");
    ASSERT_EQ(Sh("zip -q small.zip small.txt"), 0);
    constexpr int kFolders = 16;  // with the base folder, as many as 17 descriptors free
    constexpr int kRounds = 2;
    auto name = [](int folder, int round)
    { return "d" + std::to_string(folder) + "/e" + std::to_string(round) + ".txt"; };
    struct Case
    {
        const char* what;
        int inUse;        // descriptors the process holds besides the readers
        int free;         // descriptors free below the limit before the first reader's entries
        int callerTakes;  // then opened by the caller, as far as they go, before the second reader
    };
    const Case cases[] = {
        {"a second reader", 0, 17, 0},
        {"a second reader, most of the limit in use", 240, 17, 0},
        // Without kept handles two would be left: enough for an entry.
        {"a second reader after the caller took all but two", 0, 17, 15},
    };
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string out = "out" + std::to_string(n++);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            HZIP first = OpenZip(W(dir / "small.zip").c_str(), nullptr, nullptr);
            HZIP second = OpenZip(W(dir / "small.zip").c_str(), nullptr, nullptr);
            if (first == nullptr || second == nullptr ||
                SetUnzipBaseDir(first, W(dir / (out + "/first")).c_str()) != ZR_OK ||
                SetUnzipBaseDir(second, W(dir / (out + "/second")).c_str()) != ZR_OK)
                _exit(255);
            for (int i = 0; i < c.inUse; i++)
            {
                if (open("/dev/null", O_RDONLY) < 0)
                    _exit(255);
            }
            if (!LeaveFreeDescriptors(c.free))
                _exit(255);
            for (int f = 0; f < kFolders; f++)
            {
                if (UnzipItem(first, 0, W(name(f, 0)).c_str()) != ZR_OK)
                    _exit(255);
            }
            for (int i = 0; i < c.callerTakes && open("/dev/null", O_RDONLY) >= 0; i++)
            {
            }
            int failed = 0;  // entries of the second reader
            for (int r = 0; r < kRounds; r++)
            {
                for (int f = 0; f < kFolders; f++)
                    failed += UnzipItem(second, 0, W(name(f, r)).c_str()) != ZR_OK;
            }
            _exit(failed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        const int failed = WEXITSTATUS(status);
        ASSERT_NE(failed, 255) << "the child could not start, or the first reader failed";
        EXPECT_EQ(failed, 0) << "entries of the second reader failed";
        EXPECT_EQ(MissingEntries(dir / (out + "/second"), kFolders, kRounds, name,
                                 ZipTest::ReadFile(dir / "small.txt")),
                  0);
    }
}
