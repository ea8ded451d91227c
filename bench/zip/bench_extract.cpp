// Extracting an archive of 10,000 small entries spread over 37, 65 or 300 folders to a fresh folder,
// in two orders of the archive: "sorted" (folder by folder) and "interleaved" (each entry in the next
// folder, as archives written from several sources at once, or sorted by name across folders, come).
// 65 and 300 folders are more than the reader keeps open, taken in turn when interleaved. One more
// row takes 100 folders in turn eight levels below the base (deep source trees), where a folder
// opened part by part costs the most.
// The reader's own extraction (each entry to a new file beside its target, unnamed where the file
// system allows, that takes the target's name once its CRC matched) runs against the way the reader
// extracted before it wrote through a temporary file, with the same reader: each entry written
// straight into its final name (mkdir -p of its folder, open with O_TRUNC, write, set times, close).
// The ratio of the two times in the same order is what the safety costs. Every run removes what it
// extracted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"

namespace
{

using Sorbel::HZIP;

constexpr int kEntries = 10000;
const char* const kOrderNames[2] = {"sorted", "interleaved"};

// Entry i of the archive over `folders` folders `depth` levels below the base (those deeper than one
// share the levels above them), in the given order (0 sorted, 1 interleaved); every entry has its own
// name.
std::wstring EntryName(int order, int folders, int depth, int i)
{
    const int folder = order == 0 ? i * folders / kEntries : i % folders;
    std::wstring above;
    for (int level = 1; level < depth; level++) above += L"l" + std::to_wstring(level) + L"/";
    return above + L"d" + std::to_wstring(folder) + L"/entry" + std::to_wstring(i) + L".txt";
}

// The archive of one order, folder count and depth, built in memory by the library's writer: short
// texts, deflated.
std::vector<unsigned char> BuildArchive(int order, int folders, int depth)
{
    std::vector<unsigned char> out;
    HZIP hz = Sorbel::CreateZip(nullptr, 64u << 20, nullptr);
    for (int i = 0; i < kEntries; i++)
    {
        std::string text = "entry " + std::to_string(i) + ": ";
        while (text.size() < 300) text += "broadcast channel viewer gift " + std::to_string(i * 7) + "\n";
        if (Sorbel::ZipAdd(hz, EntryName(order, folders, depth, i).c_str(), text.data(),
                           static_cast<unsigned>(text.size())) != Sorbel::ZR_OK)
        {
            Sorbel::CloseZipZ(hz);
            return out;
        }
    }
    void* mem = nullptr;
    unsigned long len = 0;
    if (Sorbel::ZipGetMemory(hz, &mem, &len) == Sorbel::ZR_OK)
        out.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + len);
    Sorbel::CloseZipZ(hz);
    return out;
}

std::string FreshFolder()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr ? base : "/tmp") + "/corvane-bench-unzip-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    return ::mkdtemp(buf.data()) != nullptr ? std::string(buf.data()) : std::string();
}

void RemoveTree(const std::string& path)
{
    ::nftw(
        path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// mkdir of every part of the folder, as the reader did before (an existing part is fine).
bool MakeDirs(const std::string& dir)
{
    for (std::string::size_type pos = 0; pos != std::string::npos;)
    {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (!part.empty() && ::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct timespec Unix(Sorbel::FILETIME ft)
{
    constexpr std::int64_t kEpoch = 11644473600LL;  // seconds from 1601 to 1970
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ft / 10000000ULL) - kEpoch);
    ts.tv_nsec = static_cast<long>((ft % 10000000ULL) * 100);
    return ts;
}

// The reader's UnzipItem(path), by the entry's own name: the extraction under test.
bool ExtractOwn(HZIP hz, const std::string& folder)
{
    std::wstring base(folder.begin(), folder.end());
    if (Sorbel::SetUnzipBaseDir(hz, base.c_str()) != Sorbel::ZR_OK)
        return false;
    for (int i = 0; i < kEntries; i++)
    {
        Sorbel::ZIPENTRY ze;
        if (Sorbel::GetZipItem(hz, i, &ze) != Sorbel::ZR_OK || Sorbel::UnzipItem(hz, i, ze.name) != Sorbel::ZR_OK)
            return false;
    }
    return true;
}

// The peer: the same reader as it extracted to a path before the temporary-file mend, each entry
// written straight into its final name.
bool ExtractBeforeMend(HZIP hz, const std::string& folder)
{
    for (int i = 0; i < kEntries; i++)
    {
        Sorbel::ZIPENTRY ze;
        if (Sorbel::GetZipItem(hz, i, &ze) != Sorbel::ZR_OK)
            return false;
        const std::wstring name(ze.name);
        const std::string path = folder + "/" + std::string(name.begin(), name.end());
        if (!MakeDirs(path.substr(0, path.rfind('/'))))
            return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        bool ok = Sorbel::UnzipItemHandle(hz, i, fd) == Sorbel::ZR_OK;
        if (ok)
        {
            const struct timespec times[2] = {Unix(ze.accessTime), Unix(ze.writeTime)};
            ::futimens(fd, times);
        }
        ok = ::close(fd) == 0 && ok;
        if (!ok)
            return false;
    }
    return true;
}

template <bool (*Extract)(HZIP, const std::string&)>
void BM_Extract(benchmark::State& state)
{
    const int order = static_cast<int>(state.range(0));
    const int folders = static_cast<int>(state.range(1));
    const int depth = static_cast<int>(state.range(2));
    std::vector<unsigned char> archive = BuildArchive(order, folders, depth);
    HZIP hz = archive.empty()
                  ? nullptr
                  : Sorbel::OpenZip(archive.data(), static_cast<unsigned>(archive.size()), nullptr, nullptr);
    if (hz == nullptr)
    {
        state.SkipWithError("archive not built");
        return;
    }
    for (auto _ : state)
    {
        state.PauseTiming();
        const std::string folder = FreshFolder();
        state.ResumeTiming();
        const bool ok = Extract(hz, folder);
        state.PauseTiming();
        RemoveTree(folder);
        state.ResumeTiming();
        if (!ok)
        {
            state.SkipWithError("extraction failed");
            break;
        }
    }
    Sorbel::CloseZipU(hz);
    state.SetItemsProcessed(state.iterations() * kEntries);
    state.SetLabel(std::string(kOrderNames[order]) + ", " + std::to_string(folders) + " folders" +
                   (depth > 1 ? " " + std::to_string(depth) + " deep" : std::string()));
}

}  // namespace

// First argument 0: sorted by folder; 1: interleaved over the folders. Second: the number of folders.
// Third: how many levels below the base they lie.
BENCHMARK_TEMPLATE(BM_Extract, ExtractOwn)
    ->Name("BM_Extract10k_Own")
    ->ArgsProduct({{0, 1}, {37, 65, 300}, {1}})
    ->Args({1, 100, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Extract, ExtractBeforeMend)
    ->Name("BM_Extract10k_DirectPeer")
    ->ArgsProduct({{0, 1}, {37, 65, 300}, {1}})
    ->Args({1, 100, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
