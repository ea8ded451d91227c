#pragma once
// Helpers the file-transfer tests and benchmarks share: identifiers of test
// content, a callback that ignores everything, scratch folders and files.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "dunmerelib/Transfer.h"
#include "dunmerelib/fileid/FileId.h"
#include "streams/MemoryStreams.h"

namespace corvane
{
namespace test
{
// The identifier the library gives this content. A fixture that cannot even
// compute one is broken, so that throws (a test reports it as a failure).
inline std::string FileIdOf(const std::string& content, bool single, int* chunkSize = nullptr,
                            int* chunkCount = nullptr)
{
    MemoryReadFile file(content);
    int size = 0;
    int count = 0;
    std::string id;
    if (Dunmere::MakeFileId(&file, size, count, single, nullptr, id) != Dunmere::HashOutcome::Done)
        throw std::runtime_error("test content: no identifier");
    if (chunkSize != nullptr)
        *chunkSize = size;
    if (chunkCount != nullptr)
        *chunkCount = count;
    return id;
}

inline std::string SingleId(const std::string& content)
{
    return FileIdOf(content, true);
}

inline std::string ChunkedId(const std::string& content, int* chunkSize = nullptr, int* chunkCount = nullptr)
{
    return FileIdOf(content, false, chunkSize, chunkCount);
}

// For owners whose notifications a test does not look at.
class QuietCallback : public Dunmere::ICallback
{
public:
    virtual ~QuietCallback() = default;
    void OnProgress(std::int64_t, std::int64_t, int) override {}
    void OnFinished(const Dunmere::TransferResult*) override {}
    void OnError(int) override {}
};

// The tests' paths are ASCII.
inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// The process's peak resident memory (kB) since the last ResetPeakMemory:
// how much a step took at most, whatever it freed again.
inline void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline long StatusField(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1);
    }
    return -1;
}

inline long PeakMemoryKb()
{
    return StatusField("VmHWM");
}

inline long ThreadCount()
{
    return StatusField("Threads");
}

// A fresh folder below /tmp, removed with everything in it.
class TempDir
{
public:
    explicit TempDir(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        path = pattern;
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};
}  // namespace test
}  // namespace corvane
