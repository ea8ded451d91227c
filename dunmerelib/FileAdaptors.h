#pragma once
// Ready-made streams over a caller's C file or std::fstream. Neither owns nor
// closes what it wraps. Both treat the position they were built at as their
// start: Size, Seek, CurPos and Reset all count from there, so the bytes that
// are hashed for the identifier are exactly the bytes that are sent.
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "dunmerelib/Streams.h"
#include "dunmerelib/dunmere_export.h"

namespace Dunmere
{
class DUNMERE_API CFile : public IReadFile, public IWriteFile
{
public:
    explicit CFile(std::FILE* file);
    CFile(const CFile&) = default;
    CFile& operator=(const CFile&) = default;

    unsigned Read(char* buffer, unsigned length) override;
    std::int64_t Size() override;
    int Seek(std::int64_t position) override;
    std::int64_t CurPos() override;
    virtual ~CFile();
    void Reset() override;
    unsigned Write(const char* data, unsigned length) override;
    void Flush() override;

    // Cuts the file to length bytes from its start (a download written over a
    // longer file); 0, or -1 when it cannot be cut.
    int Truncate(std::int64_t length);

private:
    std::FILE* file;
    std::int64_t start;  // absolute position at construction
    std::int64_t size;   // bytes from start to the end, measured once
};

class DUNMERE_API FileStream : public IReadFile, public IWriteFile
{
public:
    explicit FileStream(std::fstream& stream);
    FileStream(const FileStream&) = default;
    FileStream& operator=(const FileStream&) = default;

    unsigned Read(char* buffer, unsigned length) override;
    std::int64_t Size() override;
    int Seek(std::int64_t position) override;
    std::int64_t CurPos() override;
    virtual ~FileStream();
    void Reset() override;
    unsigned Write(const char* data, unsigned length) override;
    void Flush() override;

private:
    std::fstream* stream;
    std::int64_t start;  // absolute get position at construction
    std::int64_t size;   // bytes from start to the end, measured once
};
}  // namespace Dunmere
