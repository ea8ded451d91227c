#pragma once
// The zip writer's own DEFLATE encoder (raw RFC 1951 stream, no zlib or gzip wrapper): a hash-chain,
// lazy-matching encoder with dynamic, fixed and stored blocks. Internal to libsorbel; the writer
// allocates one per archive on its first deflated entry and reuses it for the later ones, so nothing
// is allocated per entry.
#include <cstdint>
#include <memory>

namespace Sorbel
{
namespace Zip
{

// Where the encoder takes its input from and sends its output to.
class IDeflateStream
{
public:
    virtual ~IDeflateStream() = default;
    // Up to `n` bytes of input into `buf`; 0 means the end of input (a failed read counts as the end).
    virtual unsigned ReadInput(unsigned char* buf, unsigned n) = 0;
    // Writes `n` bytes of compressed output; false when the output failed.
    virtual bool WriteOutput(const unsigned char* buf, unsigned n) = 0;
};

class CDeflateEncoder
{
public:
    CDeflateEncoder();
    ~CDeflateEncoder();
    CDeflateEncoder(const CDeflateEncoder&) = delete;
    CDeflateEncoder& operator=(const CDeflateEncoder&) = delete;

    // Binds the next entry: its streams, the output buffer (at least 64 bytes) and the entry's
    // general-purpose flags word, into which Init puts the level bits.
    void Attach(IDeflateStream* stream, unsigned char* outBuf, unsigned outSize, std::uint16_t* flags);
    // Resets trees and match state for `level` (1 to 8) and reads the first window of input. False
    // with Failure() = "bad pack level" for any other level.
    bool Init(int level);
    // Compresses to the end of input; returns the number of compressed bytes written.
    std::uint64_t Compress();

    // Text of the first failed internal check of this entry, or null.
    const char* Failure() const;
    // True once a write of the output buffer failed; nothing more is written for this entry then.
    bool OutputFailed() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace Zip
}  // namespace Sorbel
