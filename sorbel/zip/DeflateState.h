#pragma once
// State of the deflate encoder, shared by its matcher (DeflateEncoder.cpp) and its block and Huffman
// code writer (DeflateBlocks.cpp).
#include <cstdint>
#include <cstring>

#include "sorbel/zip/DeflateEncoder.h"

namespace Sorbel
{
namespace Zip
{
namespace Deflate
{

constexpr unsigned kWSize = 32768;  // half of the window, the largest distance
constexpr unsigned kWMask = kWSize - 1;
constexpr unsigned kWindowSize = 2 * kWSize;  // the whole window
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMinLookahead = kMaxMatch + kMinMatch + 1;  // 262
constexpr unsigned kMaxDist = kWSize - kMinLookahead;          // 32506
constexpr unsigned kTooFar = 4096;
// The match loop reads whole 8-byte words up to a little past the longest match, and hashing reads two
// bytes past the last string: a zeroed margin behind the window keeps those reads inside the buffer.
constexpr unsigned kWindowMargin = 512;

constexpr unsigned kHashBits = 15;
constexpr unsigned kHashSize = 1u << kHashBits;
constexpr unsigned kHashMask = kHashSize - 1;
constexpr unsigned kHashShift = (kHashBits + kMinMatch - 1) / kMinMatch;  // 5

constexpr unsigned kLitBufSize = 32768;
constexpr unsigned kDistBufSize = 32768;

constexpr int kMaxBits = 15;
constexpr int kMaxBlBits = 7;
constexpr int kEndBlock = 256;
constexpr int kLengthCodes = 29;
constexpr int kLiterals = 256;
constexpr int kLCodes = kLiterals + 1 + kLengthCodes;  // 286
constexpr int kDCodes = 30;
constexpr int kBlCodes = 19;
constexpr int kHeapSize = 2 * kLCodes + 1;  // 573
constexpr int kRep3_6 = 16;
constexpr int kRepz3_10 = 17;
constexpr int kRepz11_138 = 18;

struct TreeNode
{
    std::uint32_t freq;  // frequency while counting, the node's sum while building
    std::uint16_t code;  // bit-reversed code once assigned
    std::uint16_t dad;   // parent node while building
    std::uint16_t len;   // code length
};

struct TreeDesc
{
    TreeNode* dynTree;
    const TreeNode* staticTree;  // null for the bit-length tree
    const int* extraBits;
    int extraBase;
    int elems;
    int maxLength;
    int maxCode;
};

struct Config
{
    unsigned goodLength;
    unsigned maxLazy;
    unsigned niceLength;
    unsigned maxChain;
};

}  // namespace Deflate

struct CDeflateEncoder::State
{
    // Attached entry.
    IDeflateStream* stream = nullptr;
    unsigned char* out = nullptr;
    unsigned outSize = 0;
    unsigned outCount = 0;
    std::uint16_t* flagsWord = nullptr;
    std::uint64_t compressedBytes = 0;
    bool outputFailed = false;
    const char* failure = nullptr;

    // Bit buffer: bits leave least significant first; whole 32-bit words move to the output buffer.
    std::uint64_t bitBuf = 0;
    unsigned bitCount = 0;

    // Window and hash chains.
    unsigned char window[Deflate::kWindowSize + Deflate::kWindowMargin];
    std::uint16_t head[Deflate::kHashSize];
    std::uint16_t prev[Deflate::kWSize];

    // Match state.
    unsigned strStart = 0;
    unsigned lookahead = 0;
    unsigned matchStart = 0;
    unsigned matchLength = 0;
    unsigned prevLength = 0;
    std::int64_t blockStart = 0;  // negative once the block's start slid out of the window
    unsigned insHash = 0;
    bool endOfInput = false;
    int level = 0;
    Deflate::Config config{};
    unsigned niceMatch = 0;

    // Symbol buffers of the current block.
    unsigned char litBuf[Deflate::kLitBufSize];
    std::uint16_t distBuf[Deflate::kDistBufSize];
    unsigned char flagBuf[Deflate::kLitBufSize / 8];
    unsigned lastLit = 0;
    unsigned lastDist = 0;
    unsigned lastFlags = 0;
    unsigned char symFlags = 0;
    unsigned char flagBit = 1;

    // Trees.
    Deflate::TreeNode dynLTree[Deflate::kHeapSize];
    Deflate::TreeNode dynDTree[2 * Deflate::kDCodes + 1];
    Deflate::TreeNode blTree[2 * Deflate::kBlCodes + 1];
    Deflate::TreeDesc lDesc{};
    Deflate::TreeDesc dDesc{};
    Deflate::TreeDesc blDesc{};
    unsigned short blCount[Deflate::kMaxBits + 1];
    int heap[Deflate::kHeapSize];
    int heapLen = 0;
    int heapMax = 0;
    unsigned char depth[Deflate::kHeapSize];
    std::uint64_t optLen = 0;     // bits of the block with dynamic trees
    std::uint64_t staticLen = 0;  // bits of the block with the fixed trees

    // Matcher (DeflateEncoder.cpp).
    void FillWindow();
    unsigned LongestMatch(unsigned curMatch);
    unsigned InsertString(unsigned pos);
    void DeflateLazy();
    void DeflateFast();
    void Fail(const char* text)
    {
        if (failure == nullptr)
            failure = text;
    }

    // Blocks and codes (DeflateBlocks.cpp).
    void InitTrees();
    void InitBlock();
    bool Tally(unsigned dist, unsigned lc);
    void FlushBlock(bool last);
    void SendBits(unsigned value, unsigned length);
    void FlushOutput();
    void WindUp();

private:
    void __PutWord(std::uint32_t w);
    void __PqDownHeap(const Deflate::TreeNode* tree, int k);
    void __GenBitLen(Deflate::TreeDesc& desc);
    void __GenCodes(Deflate::TreeNode* tree, int maxCode);
    void __BuildTree(Deflate::TreeDesc& desc);
    void __ScanTree(Deflate::TreeNode* tree, int maxCode);
    void __SendTree(const Deflate::TreeNode* tree, int maxCode);
    int __BuildBlTree();
    void __SendAllTrees(int lcodes, int dcodes, int blcodes);
    void __CompressBlock(const Deflate::TreeNode* ltree, const Deflate::TreeNode* dtree);
    void __CopyStored(const unsigned char* buf, unsigned len);
    void __SendCode(int c, const Deflate::TreeNode* tree) { SendBits(tree[c].code, tree[c].len); }
};

}  // namespace Zip
}  // namespace Sorbel
