// Extracting an archive of 10,000 small entries (100 folders of 100 files) to a fresh folder:
// the reader's own extraction (each entry to a temporary name beside its target, renamed in place
// once its CRC matched) against the plain way with the same reader, each entry written straight
// into its final name (mkdir -p, open with O_TRUNC, write, set times, close). The ratio of the two
// times is what the safety costs. Every run removes what it extracted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sorbel/zip/Unzip.h"
#include "sorbel/zip/Zip.h"

namespace
{

using Sorbel::HZIP;

constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

std::wstring EntryName(int i)
{
    return L"d" + std::to_wstring(i / kPerFolder) + L"/entry" + std::to_wstring(i) + L".txt";
}

// The archive, built once in memory by the library's writer: short texts, deflated.
const std::vector<unsigned char>& Archive()
{
    static const std::vector<unsigned char> archive = []
    {
        std::vector<unsigned char> out;
        HZIP hz = Sorbel::CreateZip(nullptr, 64u << 20, nullptr);
        for (int i = 0; i < kFolders * kPerFolder; i++)
        {
            std::string text = "entry " + std::to_string(i) + ": ";
            while (text.size() < 300) text += "broadcast channel viewer gift " + std::to_string(i * 7) + "\n";
            if (Sorbel::ZipAdd(hz, EntryName(i).c_str(), text.data(), static_cast<unsigned>(text.size())) !=
                Sorbel::ZR_OK)
                return out;
        }
        void* mem = nullptr;
        unsigned long len = 0;
        if (Sorbel::ZipGetMemory(hz, &mem, &len) == Sorbel::ZR_OK)
            out.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + len);
        Sorbel::CloseZipZ(hz);
        return out;
    }();
    return archive;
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

bool MakeParents(const std::string& path)
{
    for (std::string::size_type pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    {
        if (::mkdir(path.substr(0, pos).c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

// The reader's UnzipItem(path): the extraction under test.
bool ExtractOwn(HZIP hz, const std::string& folder)
{
    std::wstring base(folder.begin(), folder.end());
    if (Sorbel::SetUnzipBaseDir(hz, base.c_str()) != Sorbel::ZR_OK)
        return false;
    for (int i = 0; i < kFolders * kPerFolder; i++)
    {
        if (Sorbel::UnzipItem(hz, i, EntryName(i).c_str()) != Sorbel::ZR_OK)
            return false;
    }
    return true;
}

// The peer: the same reader, each entry written straight into its final name.
bool ExtractDirect(HZIP hz, const std::string& folder)
{
    for (int i = 0; i < kFolders * kPerFolder; i++)
    {
        Sorbel::ZIPENTRY ze;
        if (Sorbel::GetZipItem(hz, i, &ze) != Sorbel::ZR_OK)
            return false;
        const std::wstring name(ze.name);
        const std::string path = folder + "/" + std::string(name.begin(), name.end());
        if (!MakeParents(path))
            return false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return false;
        const bool ok = Sorbel::UnzipItemHandle(hz, i, fd) == Sorbel::ZR_OK;
        const struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
        ::futimens(fd, times);
        ::close(fd);
        if (!ok)
            return false;
    }
    return true;
}

template <bool (*Extract)(HZIP, const std::string&)>
void BM_Extract(benchmark::State& state)
{
    std::vector<unsigned char> archive = Archive();
    HZIP hz = Sorbel::OpenZip(archive.data(), static_cast<unsigned>(archive.size()), nullptr, nullptr);
    if (archive.empty() || hz == nullptr)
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
    state.SetItemsProcessed(state.iterations() * kFolders * kPerFolder);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Extract, ExtractOwn)->Name("BM_Extract10k_Own")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Extract, ExtractDirect)
    ->Name("BM_Extract10k_DirectPeer")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
