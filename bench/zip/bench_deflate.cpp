// The zip writer's own deflate encoder against zlib's deflate (levels 6 and 9) on three inputs: the
// license texts of the system, the Qt Core library file and 16 MB of random bytes. Each run reports
// MB/s and the compressed size ("size") and its ratio to the input.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "sorbel/zip/DeflateEncoder.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// A path that cannot be opened reads as zero bytes, which the benchmarks take as a missing input.
Bytes ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The concatenation is empty when the folder is missing, so all three benchmarks skip this input.
Bytes LicenseTexts()
{
    const std::string dir = "/usr/share/common-licenses";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str()))
    {
        while (dirent* e = readdir(d))
        {
            // Skips ".", ".." and hidden names.
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    // Sorting fixes the order, since readdir's order depends on the file system, so every run
    // compresses the same bytes.
    std::sort(names.begin(), names.end());
    Bytes all;
    for (const std::string& n : names)
    {
        const Bytes b = ReadFile(dir + "/" + n);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// Tries each architecture's path in turn. The first non-empty read wins, or the result is empty
// when none exists.
Bytes QtCore()
{
    for (const char* p :
         {"/usr/lib/x86_64-linux-gnu/libQt5Core.so.5", "/usr/lib/aarch64-linux-gnu/libQt5Core.so.5"})
    {
        Bytes b = ReadFile(p);
        if (!b.empty())
            return b;
    }
    return Bytes();
}

Bytes Random16M()
{
    // A fixed seed gives the same 16 MB on every run.
    std::mt19937_64 g(42);
    // 16u << 20 is 16,777,216 bytes, a multiple of 8, so each 8-byte copy below stays in range.
    Bytes b(16u << 20);
    for (std::size_t i = 0; i < b.size(); i += 8)
    {
        const std::uint64_t v = g();
        std::memcpy(&b[i], &v, 8);
    }
    return b;
}

const Bytes& Input(int which)
{
    // Built once on first use and shared by every benchmark, before any timing loop starts.
    // `which` must be 0..2, as DenseRange(0, 2) supplies.
    static const Bytes inputs[3] = {LicenseTexts(), QtCore(), Random16M()};
    return inputs[which];
}

const char* const kInputNames[3] = {"licenses", "qtcore", "random16M"};

// Feeds the encoder from `in` and counts its output without keeping it. `in` must outlive the
// sink.
class Sink : public Sorbel::Zip::IDeflateStream
{
public:
    explicit Sink(const Bytes& in) : in_(in) {}
    unsigned ReadInput(unsigned char* buf, unsigned n) override
    {
        // Clamps to what is left: asked for 16384 with 100 bytes remaining, it copies 100, then
        // returns 0 as end of input.
        const std::size_t k = std::min<std::size_t>(n, in_.size() - pos_);
        if (k != 0)
            std::memcpy(buf, in_.data() + pos_, k);
        pos_ += k;
        return static_cast<unsigned>(k);
    }
    bool WriteOutput(const unsigned char*, unsigned n) override
    {
        size += n;
        return true;
    }
    std::size_t size = 0;

private:
    const Bytes& in_;
    std::size_t pos_ = 0;
};

// Reports the last iteration's size. For example, 1,000,000 input bytes compressed to 250,000 give
// a ratio of 0.25.
void Report(benchmark::State& state, const Bytes& in, std::size_t size)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    state.counters["size"] = static_cast<double>(size);
    state.counters["ratio"] = in.empty() ? 0.0 : static_cast<double>(size) / static_cast<double>(in.size());
    state.SetLabel(kInputNames[state.range(0)]);
}

void BM_OwnEncoder(benchmark::State& state)
{
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    if (in.empty())
    {
        state.SkipWithError("input not found");
        return;
    }
    // The encoder is reused across iterations, so each one re-attaches a fresh sink and calls Init
    // before Compress.
    Sorbel::Zip::CDeflateEncoder enc;
    std::vector<unsigned char> out(16384);
    std::size_t size = 0;
    for (auto _ : state)
    {
        Sink sink(in);
        std::uint16_t flags = 0;
        enc.Attach(&sink, out.data(), static_cast<unsigned>(out.size()), &flags);
        enc.Init(8);
        enc.Compress();
        size = sink.size;
    }
    Report(state, in, size);
}

// Passing -MAX_WBITS to deflateInit2 makes a raw deflate stream with no zlib header or trailer.
// That is the same kind of stream the zip encoder writes.
void ZlibRaw(benchmark::State& state, int level)
{
    const Bytes& in = Input(static_cast<int>(state.range(0)));
    if (in.empty())
    {
        state.SkipWithError("input not found");
        return;
    }
    std::vector<unsigned char> out(16384);
    std::size_t size = 0;
    for (auto _ : state)
    {
        z_stream z{};
        deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<unsigned char*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        size = 0;
        int rc;
        // Each pass drains up to 16 KiB into `out`. Z_OK means more output is pending, and
        // Z_STREAM_END ends the loop.
        do
        {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = deflate(&z, Z_FINISH);
            size += out.size() - z.avail_out;
        } while (rc == Z_OK);
        deflateEnd(&z);
    }
    Report(state, in, size);
}

void BM_Zlib6(benchmark::State& state)
{
    ZlibRaw(state, 6);
}
void BM_Zlib9(benchmark::State& state)
{
    ZlibRaw(state, 9);
}

}  // namespace

// Each benchmark runs once per input index 0, 1 and 2.
BENCHMARK(BM_OwnEncoder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib6)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Zlib9)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
