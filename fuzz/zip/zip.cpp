// The zip reader on an archive held in memory: every entry is listed, looked
// up by name, extracted into memory in small pieces, and extracted to a file
// under its own name inside a scratch folder. Nothing may appear outside the
// extraction folder, and a name the reader reports must never be absolute or
// climb out with "..".
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ScratchFolder.h"
#include "sorbel/zip/Unzip.h"

namespace
{
// Extracted bytes per input, in memory and to files: a small archive may
// declare entries of gigabytes.
constexpr std::int64_t kMaxExtract = 4 << 20;

std::string g_scratch;  // holds the extraction folder and nothing else
std::wstring g_base;

void EmptyBase() { FuzzSupport::RemoveTree(g_scratch + "/base", true); }

// The scratch folder must hold the extraction folder alone.
void CheckNothingEscaped()
{
    DIR* dir = ::opendir(g_scratch.c_str());
    if (dir == nullptr)
        std::abort();
    while (const dirent* e = ::readdir(dir))
    {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && name != "base")
            std::abort();
    }
    ::closedir(dir);
}

[[noreturn]] void BadName(const std::wstring& name)
{
    std::fprintf(stderr, "entry name escapes the extraction folder: \"%ls\"\n", name.c_str());
    std::abort();
}

void CheckName(const wchar_t* name)
{
    const std::wstring n(name);
    if (!n.empty() && (n[0] == L'/' || n[0] == L'\\'))
        BadName(n);
    size_t start = 0;
    while (start <= n.size())
    {
        size_t end = n.find_first_of(L"/\\", start);
        if (end == std::wstring::npos)
            end = n.size();
        if (n.compare(start, end - start, L"..") == 0)
            BadName(n);
        start = end + 1;
    }
}

void ReadAll(Sorbel::HZIP hz, int index, std::int64_t& budget)
{
    char piece[1024];
    for (;;)
    {
        const unsigned long rc = Sorbel::UnzipItem(hz, index, piece, sizeof piece);
        budget -= static_cast<std::int64_t>(sizeof piece);
        if (rc != Sorbel::ZR_MORE || budget <= 0)
            return;  // an entry left half read is given up by the next call or the close
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_scratch = FuzzSupport::MakeScratchFolder("zip");
    const std::string base = g_scratch + "/base";
    ::mkdir(base.c_str(), 0700);
    g_base.assign(base.begin(), base.end());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader keeps reading from the caller's block: an exact-size copy.
    std::vector<unsigned char> block(data, data + size);
    Sorbel::HZIP hz = Sorbel::OpenZip(block.empty() ? nullptr : block.data(), static_cast<unsigned>(block.size()),
                                      "secret", nullptr);
    if (hz == nullptr)
        return 0;
    if (Sorbel::SetUnzipBaseDir(hz, g_base.c_str()) != Sorbel::ZR_OK)
        std::abort();
    Sorbel::ZIPENTRY entry;
    std::memset(&entry, 0, sizeof entry);
    if (Sorbel::GetZipItem(hz, -1, &entry) != Sorbel::ZR_OK)
    {
        Sorbel::CloseZipU(hz);
        return 0;
    }
    const int count = entry.index;
    std::int64_t budget = kMaxExtract;
    for (int i = 0; i < count && i < 64 && budget > 0; ++i)
    {
        if (Sorbel::GetZipItem(hz, i, &entry) != Sorbel::ZR_OK)
            continue;
        entry.name[Sorbel::ZIP_MAX_NAME - 1] = 0;
        CheckName(entry.name);
        int found = -1;
        Sorbel::ZIPENTRY again;
        Sorbel::FindZipItem(hz, entry.name, (i & 1) != 0, &found, &again);
        ReadAll(hz, i, budget);
        if (entry.uncompressedSize >= 0 && entry.uncompressedSize <= budget && entry.name[0] != 0)
        {
            budget -= entry.uncompressedSize;
            Sorbel::UnzipItem(hz, i, entry.name);
        }
    }
    Sorbel::CloseZipU(hz);
    CheckNothingEscaped();
    EmptyBase();
    return 0;
}
