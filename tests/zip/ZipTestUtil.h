#pragma once
// Helpers of the zip tests: a private temporary folder, files, commands (Debian's zip/unzip and
// python3's zipfile make and check the fixtures at test time), and a small record parser.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sorbel/zip/ZipFormat.h"

namespace ZipTest
{

using Bytes = std::vector<unsigned char>;

class TempDir
{
public:
    TempDir()
    {
        const char* base = getenv("TMPDIR");
        std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/corvane-zip-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()) != nullptr)
            path_ = buf.data();
    }
    ~TempDir()
    {
        if (!path_.empty())
            Run("rm -rf '" + path_ + "'");
    }
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Runs a shell command; its exit status (-1 when it could not run).
    static int Run(const std::string& cmd)
    {
        const int rc = std::system(cmd.c_str());
        return rc == -1 ? -1 : WEXITSTATUS(rc);
    }

private:
    std::string path_;
};

inline std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

inline Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void WriteText(const std::string& path, const std::string& text)
{
    WriteFile(path, Bytes(text.begin(), text.end()));
}

inline Bytes RandomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 g(seed);
    Bytes b(n);
    for (auto& c : b) c = static_cast<unsigned char>(g());
    return b;
}

// Readable text with repeats, like logs or documents.
inline Bytes TextBytes(std::size_t n, unsigned seed)
{
    static const char* words[] = {"broadcast ", "channel ", "gift ",    "viewer ", "the ",
                                  "and ",       "live\n",   "stream ",  "chat ",   "of ",
                                  "to ",        "mission ", "ranking ", "123 ",    "0x7f "};
    std::mt19937 g(seed);
    Bytes b;
    while (b.size() < n)
    {
        const char* w = words[g() % (sizeof words / sizeof *words)];
        while (*w != 0 && b.size() < n) b.push_back(static_cast<unsigned char>(*w++));
    }
    return b;
}

// Little-endian fields at a position of `b`, read as the format header reads them.
inline std::uint16_t Le16(const Bytes& b, std::size_t at)
{
    return Sorbel::Zip::Get16(b.data() + at);
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at)
{
    return Sorbel::Zip::Get32(b.data() + at);
}

// The records of an archive as its central directory describes them.
struct ParsedEntry
{
    std::string name;
    std::uint16_t centralFlags = 0;
    std::uint16_t localFlags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint32_t localCompressedSize = 0;
    std::uint32_t externalAttributes = 0;
    std::uint16_t versionMadeBy = 0;
    std::uint32_t localOffset = 0;
    std::size_t centralOffset = 0;
    std::uint16_t localExtraLength = 0;
    std::uint16_t centralExtraLength = 0;
    bool hasDescriptor = false;  // a signed data descriptor follows the data
};

struct ParsedArchive
{
    bool ok = false;
    std::uint16_t entries = 0;
    std::uint32_t cdSize = 0;
    std::uint32_t cdOffset = 0;
    std::vector<ParsedEntry> list;
};

// Offsets are taken as positions in `b` plus `base` (b may be the tail of a larger file from offset
// `base` on); the end record must be the last 22 bytes.
inline ParsedArchive Parse(const Bytes& b, std::size_t base = 0)
{
    using namespace Sorbel::Zip;
    ParsedArchive a;
    if (b.size() < kEndRecordSize)
        return a;
    const std::size_t end = b.size() - kEndRecordSize;
    if (Le32(b, end) != kSigEnd)
        return a;
    a.entries = Le16(b, end + 10);
    a.cdSize = Le32(b, end + 12);
    a.cdOffset = Le32(b, end + 16);
    if (a.cdOffset < base)
        return a;
    std::size_t p = a.cdOffset - base;
    for (unsigned i = 0; i < a.entries; i++)
    {
        if (p + kCentralHeaderSize > b.size() || Le32(b, p) != kSigCentral)
            return a;
        ParsedEntry e;
        e.centralOffset = p;
        e.versionMadeBy = Le16(b, p + 4);
        e.centralFlags = Le16(b, p + 8);
        e.method = Le16(b, p + 10);
        e.dosTime = Le16(b, p + 12);
        e.dosDate = Le16(b, p + 14);
        e.crc = Le32(b, p + 16);
        e.compressedSize = Le32(b, p + 20);
        e.uncompressedSize = Le32(b, p + 24);
        const unsigned nameLen = Le16(b, p + 28);
        e.centralExtraLength = Le16(b, p + 30);
        e.externalAttributes = Le32(b, p + 38);
        e.localOffset = Le32(b, p + 42);
        e.name.assign(b.begin() + static_cast<long>(p + kCentralHeaderSize),
                      b.begin() + static_cast<long>(p + kCentralHeaderSize + nameLen));
        if (e.localOffset < base)
            return a;
        const std::size_t l = e.localOffset - base;
        if (l + kLocalHeaderSize > b.size() || Le32(b, l) != kSigLocal)
            return a;
        e.localFlags = Le16(b, l + 6);
        e.localCompressedSize = Le32(b, l + 18);
        e.localExtraLength = Le16(b, l + 28);
        const std::size_t dataEnd =
            l + kLocalHeaderSize + Le16(b, l + 26) + e.localExtraLength + e.compressedSize;
        e.hasDescriptor = dataEnd + 16 <= b.size() && Le32(b, dataEnd) == kSigDescriptor;
        p += kCentralHeaderSize + nameLen + e.centralExtraLength + Le16(b, p + 32);
        a.list.push_back(e);
    }
    a.ok = p + base == static_cast<std::size_t>(a.cdOffset) + a.cdSize && p == end;
    return a;
}

}  // namespace ZipTest
