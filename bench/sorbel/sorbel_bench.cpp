// libsorbel side by side with the references it must keep up with: CRC-32 against zlib, MD5 against
// OpenSSL, XTEA-CBC throughput, and the container against plain zlib on the same data.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sorbel/Checksum.h"
#include "sorbel/Cipher.h"
#include "sorbel/Container.h"

namespace
{

// The fixed seed 42 gives every run the same bytes, so each Sorbel benchmark and its reference
// partner work on identical input. The cast keeps only the low 8 bits of each 32-bit draw.
std::vector<unsigned char> RandomBytes(size_t n)
{
    std::mt19937 gen(42);
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(gen());
    return v;
}

// Dictionary-like text: what the container carries in practice.
std::vector<unsigned char> DictionaryText(size_t n)
{
    // Seed 7 fixes the word sequence, so the container and plain zlib compress the same text at
    // each size.
    std::mt19937 gen(7);
    const char* words[] = {"Live", "Gift", "Follow", "Chat", "Banner", "Ranking", "ส่งของขวัญ", "ติดตาม", "ผู้ชม"};
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n";
    int id = 0;
    while (s.size() < n)
    {
        s += "  <string name=\"key_" + std::to_string(id++) + "\">";
        // Each entry gets 1 to 6 words. The index gen() % 9 must match the nine entries of words.
        for (int w = 0, count = 1 + gen() % 6; w < count; ++w) s += std::string(words[gen() % 9]) + " ";
        s += "</string>\n";
    }
    // The loop overshoots n, so this trims to exactly n bytes, which may cut through a tag or a
    // multibyte word at the end.
    s.resize(n);
    return std::vector<unsigned char>(s.begin(), s.end());
}

void BM_Crc32_Sorbel(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(Sorbel::QMCRC32(data.data(), data.size(), 0));
    // Throughput is iterations times the argument. For example, 1000 iterations at 1 << 20 report
    // 1000 MiB processed, which makes the sizes comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Crc32_Zlib(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    // zlib takes its length as uInt. The largest argument, 1 << 20, fits.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_Sorbel(benchmark::State& state)
{
    auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    unsigned char md5[16];
    for (auto _ : state)
    {
        // The length is passed as int, which the argument sizes here fit.
        Sorbel::GetBufferMd5(data.data(), static_cast<int>(data.size()), md5);
        benchmark::DoNotOptimize(md5);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Md5_OpenSSL(benchmark::State& state)
{
    const auto data = RandomBytes(static_cast<size_t>(state.range(0)));
    unsigned char md5[16];
    unsigned int len = 0;
    for (auto _ : state)
    {
        // With a null engine, EVP_Digest uses the default MD5 implementation. len receives the
        // digest length.
        EVP_Digest(data.data(), data.size(), md5, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(md5);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_XteaCbc_Encrypt(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<size_t>(state.range(0)));
    const std::string in(bytes.begin(), bytes.end());
    const unsigned key[4] = {1, 2, 3, 4};
    std::string out;
    for (auto _ : state)
    {
        // out is reused across iterations. Passing its data to DoNotOptimize keeps the encryption
        // from being dropped.
        Sorbel::XteaCbcEncrypt(out, in, key);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_XteaCbc_Decrypt(benchmark::State& state)
{
    const auto bytes = RandomBytes(static_cast<size_t>(state.range(0)));
    const unsigned key[4] = {1, 2, 3, 4};
    std::string cipher, out;
    // The ciphertext is built once before the loop, so only decryption is timed. Bytes processed
    // still counts the plaintext size.
    Sorbel::XteaCbcEncrypt(cipher, std::string(bytes.begin(), bytes.end()), key);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(Sorbel::XteaCbcDecrypt(out, cipher, key));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Pack_Container(benchmark::State& state)
{
    const auto data = DictionaryText(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        unsigned char* out = nullptr;
        int len = 0;
        // The container hands back a new[] buffer. Freeing it inside the loop keeps allocation in
        // the timing, as in the plain zlib side.
        Sorbel::CompressAndTEAEncrypt(data.data(), static_cast<int>(data.size()), &out, &len);
        delete[] out;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Pack_PlainZlib(benchmark::State& state)
{
    const auto data = DictionaryText(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
    {
        // Allocation included on both sides: the container hands out a new buffer too.
        uLongf len = compressBound(data.size());
        std::unique_ptr<unsigned char[]> out(new unsigned char[len]);
        // compressBound guarantees room. compress2 then shrinks len to the actual compressed size.
        compress2(out.get(), &len, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Unpack_Container(benchmark::State& state)
{
    const auto data = DictionaryText(static_cast<size_t>(state.range(0)));
    unsigned char* packed = nullptr;
    int packedLen = 0;
    // The input is packed once outside the timed loop, so only unpacking is measured.
    Sorbel::CompressAndTEAEncrypt(data.data(), static_cast<int>(data.size()), &packed, &packedLen);
    for (auto _ : state)
    {
        unsigned char* out = nullptr;
        Sorbel::TEADecryptAndUncompress(packed, packedLen, &out, nullptr);
        delete[] out;
    }
    // The packed buffer is freed only after the loop, since every iteration reads it.
    delete[] packed;
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Unpack_PlainZlib(benchmark::State& state)
{
    const auto data = DictionaryText(static_cast<size_t>(state.range(0)));
    // After compress2, compLen holds the real compressed size. That size is the source length that
    // uncompress reads.
    uLongf compLen = compressBound(data.size());
    std::vector<unsigned char> comp(compLen);
    compress2(comp.data(), &compLen, data.data(), data.size(), Z_DEFAULT_COMPRESSION);
    for (auto _ : state)
    {
        // uncompress overwrites len, so it is reset to the original size each time. The buffer is
        // exactly large enough for that size.
        uLongf len = data.size();
        std::unique_ptr<unsigned char[]> out(new unsigned char[len]);
        uncompress(out.get(), &len, comp.data(), compLen);
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// The sizes 64, 4096 and 1 MiB separate per-call overhead from steady-state throughput.
BENCHMARK(BM_Crc32_Sorbel)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32_Zlib)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Md5_Sorbel)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_Md5_OpenSSL)->Arg(64)->Arg(1 << 20);
BENCHMARK(BM_XteaCbc_Encrypt)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_XteaCbc_Decrypt)->Arg(4096)->Arg(1 << 20);
// 64 << 10 is 65536 bytes, a smaller container load next to 1 MiB.
BENCHMARK(BM_Pack_Container)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Pack_PlainZlib)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Unpack_Container)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Unpack_PlainZlib)->Arg(64 << 10)->Arg(1 << 20);

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
