#pragma once
// One chunk in memory, between the caller's file and a request.
#include <cstdint>
#include <string>

#include "dunmerelib/Streams.h"
#include "dunmerelib/transfer/SyncStreams.h"

namespace Dunmere
{
class SStream final : public IReadStream, public IWriteStream
{
public:
    static constexpr std::int64_t kMaxCapacity = 0x1400000;  // 20 MiB

    SStream() = default;
    virtual ~SStream() = default;
    SStream(const SStream&) = delete;
    SStream& operator=(const SStream&) = delete;

    // Empties the stream and sets its capacity; false (with the text
    // "string stream is too large") beyond kMaxCapacity or below 0.
    bool Reserve(std::int64_t capacity, const char** failure = nullptr);

    unsigned Read(char* buffer, unsigned length) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(bytes.size()); }
    void Reset() override { readPosition = 0; }
    // Appends up to the capacity; a reply longer than the chunk it should be
    // is cut there and remembered as overflowed.
    unsigned Write(const char* data, unsigned length) override;

    bool Overflowed() const { return overflowed; }
    // Trades the bytes held for other (a spare buffer): the chunk moves on
    // without a copy. The stream is then empty until the next Reserve.
    void SwapBytes(std::string& other);
    // Fills exactly length bytes from offset; false when the file gave fewer.
    bool ReadFrom(SyncReadStream& source, std::int64_t offset, std::int64_t length);

private:
    std::string bytes;
    std::size_t capacity = 0;
    std::size_t readPosition = 0;
    bool overflowed = false;
};
}  // namespace Dunmere
