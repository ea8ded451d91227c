/*
 * Streaming MD5 context: Update buffers partial blocks in tail_ and hashes whole ones, and Final
 * pads, emits the digest and resets.
 */
#pragma once
// MD5 (RFC 1321) streaming context.
#include <cstddef>
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

class CMd5
{
public:
    CMd5() { Reset(); }
    void Reset();
    void Update(const unsigned char* data, size_t len);
    void Final(unsigned char digest[16]);

private:
    void __Blocks(const unsigned char* p, size_t blocks);

    uint32_t state_[4];
    uint64_t bytes_;
    unsigned char tail_[64];
    size_t tailLen_;
};

}  // namespace Internal
}  // namespace Sorbel
