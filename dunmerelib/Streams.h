#pragma once
// The interfaces through which the library reads and writes the caller's data.
// Sizes and positions are byte counts relative to where the stream begins.
// The destructors are protected: the library never owns (or deletes) a stream.
#include <cstdint>

namespace Dunmere
{
class IReadStream
{
public:
    virtual unsigned Read(char* buffer, unsigned length) = 0;
    virtual std::int64_t Size() = 0;
    virtual void Reset() = 0;

protected:
    ~IReadStream() = default;
};

class IReadFile : public IReadStream
{
public:
    // 0 on success, -1 on failure.
    virtual int Seek(std::int64_t position) = 0;
    virtual std::int64_t CurPos() = 0;

protected:
    ~IReadFile() = default;
};

class IWriteStream
{
public:
    virtual unsigned Write(const char* data, unsigned length) = 0;

protected:
    ~IWriteStream() = default;
};

class IWriteFile : public IWriteStream
{
public:
    // 0 on success, -1 on failure.
    virtual int Seek(std::int64_t position) = 0;
    virtual std::int64_t CurPos() = 0;
    virtual void Flush() = 0;

protected:
    ~IWriteFile() = default;
};
}  // namespace Dunmere
