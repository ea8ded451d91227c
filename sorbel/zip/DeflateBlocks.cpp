// Block side of the deflate encoder: symbol buffers, Huffman trees, block choice (stored, fixed or
// dynamic) and bit output.
#include <algorithm>
#include <iterator>

#include "sorbel/zip/DeflateState.h"

namespace Sorbel
{
namespace Zip
{

using namespace Deflate;

namespace
{

// Extra bits per length code: none for the first eight, then one more for each group of four, and
// none for the last code.
const int kExtraLBits[kLengthCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Extra distance bits: none for codes 0 to 3, then each pair of codes adds one, up to 13 for the
// last two.
const int kExtraDBits[kDCodes] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                  6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Only the repeat codes 16, 17 and 18 of the code-length alphabet carry extra bits: 2, 3 and 7.
const int kExtraBlBits[kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};
// RFC 1951 order for sending the code-length code lengths, which lets trailing zero entries be
// left off.
const unsigned char kBlOrder[kBlCodes] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reverses the low len bits, because deflate sends Huffman codes from their top bit while SendBits
// fills from the low bit; e.g. code 6 (110) with len 3 gives 3 (011).
unsigned BitReverse(unsigned code, int len)
{
    unsigned res = 0;
    do
    {
        res |= code & 1;
        code >>= 1;
        res <<= 1;
    } while (--len > 0);
    return res >> 1;
}

// Code tables of RFC 1951, built once per process; `check` names the first table that came out wrong.
struct StaticTables
{
    // Indexed by match length minus kMinMatch; the value is the length code.
    unsigned char lengthCode[kMaxMatch - kMinMatch + 1];
    // The first 256 entries serve distances (minus one) below 256; the next 256 serve larger ones
    // by dist >> 7, as DCode does.
    unsigned char distCode[512];
    int baseLength[kLengthCodes];
    int baseDist[kDCodes];
    TreeNode staticLTree[kLCodes + 2];
    TreeNode staticDTree[kDCodes];
    const char* check = nullptr;

    StaticTables()
    {
        int length = 0;
        int code = 0;
        // Each length code covers 2^extra lengths; e.g. code 8 has one extra bit and covers
        // entries 8 and 9, so baseLength[8] is 8.
        for (code = 0; code < kLengthCodes - 1; code++)
        {
            baseLength[code] = length;
            for (int n = 0; n < (1 << kExtraLBits[code]); n++)
                lengthCode[length++] = static_cast<unsigned char>(code);
        }
        if (length != 256 && check == nullptr)
            check = "ct_init: length != 256";
        // Length 258 has its own code (28) although 227..257 would also give it 28 with extra bits.
        lengthCode[length - 1] = static_cast<unsigned char>(code);
        // Code 28 has no extra bits, so its base is never subtracted when sending.
        baseLength[kLengthCodes - 1] = 0;

        int dist = 0;
        // Codes 0 to 15 cover distances 0 to 255 one entry each.
        for (code = 0; code < 16; code++)
        {
            baseDist[code] = dist;
            for (int n = 0; n < (1 << kExtraDBits[code]); n++)
                distCode[dist++] = static_cast<unsigned char>(code);
        }
        if (dist != 256 && check == nullptr)
            check = "ct_init: dist != 256";
        // Beyond 256 the table steps in units of 128: 256 >> 7 is 2, so code 16 with 7 extra bits
        // takes one slot, distCode[258], and has base 256.
        dist >>= 7;
        for (; code < kDCodes; code++)
        {
            baseDist[code] = dist << 7;
            for (int n = 0; n < (1 << (kExtraDBits[code] - 7)); n++)
                distCode[256 + dist++] = static_cast<unsigned char>(code);
        }
        if (dist != 256 && check == nullptr)
            check = "ct_init: 256+dist != 512";

        unsigned short count[kMaxBits + 1] = {};
        int n = 0;
        // The fixed literal/length lengths of RFC 1951 follow: 8 bits for 0 to 143, 9 for 144 to
        // 255, 7 for 256 to 279, 8 for 280 to 287, so all 288 symbols get a code.
        for (auto& node : staticLTree) node = TreeNode{0, 0, 0, 0};
        while (n <= 143) staticLTree[n++].len = 8, count[8]++;
        while (n <= 255) staticLTree[n++].len = 9, count[9]++;
        while (n <= 279) staticLTree[n++].len = 7, count[7]++;
        while (n <= 287) staticLTree[n++].len = 8, count[8]++;
        unsigned short next[kMaxBits + 1];
        unsigned c = 0;
        // This builds canonical codes, where each length starts at (previous start + previous
        // count) << 1; for the fixed tree next[7] = 0, next[8] = (0 + 24) << 1 = 48, and next[9] =
        // (48 + 152) << 1 = 400.
        for (int bits = 1; bits <= kMaxBits; bits++)
            next[bits] = static_cast<unsigned short>(c = (c + count[bits - 1]) << 1);
        for (n = 0; n <= kLCodes + 1; n++)
            staticLTree[n].code =
                static_cast<std::uint16_t>(BitReverse(next[staticLTree[n].len]++, staticLTree[n].len));
        // Fixed distance codes are all 5 bits long, and code n is simply n reversed.
        for (n = 0; n < kDCodes; n++)
            staticDTree[n] = TreeNode{0, static_cast<std::uint16_t>(BitReverse(n, 5)), 0, 5};
    }

    // dist is the distance minus one; e.g. 300 reads distCode[256 + 2] = 16, whose base is 256, so
    // 7 extra bits carry 44.
    unsigned DCode(unsigned dist) const { return dist < 256 ? distCode[dist] : distCode[256 + (dist >> 7)]; }
};

const StaticTables& Tables()
{
    static const StaticTables tables;
    return tables;
}

}  // namespace

// All states share the process-wide tables; a failed self-check of those tables goes to Fail
// before the trees are set up.
void CDeflateEncoder::State::InitTrees()
{
    const StaticTables& t = Tables();
    if (t.check != nullptr)
        Fail(t.check);
    // In the literal tree, extra bits start at kLiterals + 1, the first length code; distance
    // codes carry them from code 0, and the bit-length tree has no fixed form.
    lDesc = TreeDesc{dynLTree, t.staticLTree, kExtraLBits, kLiterals + 1, kLCodes, kMaxBits, 0};
    dDesc = TreeDesc{dynDTree, t.staticDTree, kExtraDBits, 0, kDCodes, kMaxBits, 0};
    blDesc = TreeDesc{blTree, nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits, 0};
    bitBuf = 0;
    bitCount = 0;
    InitBlock();
}

void CDeflateEncoder::State::InitBlock()
{
    // Only frequencies are cleared; lengths and codes are rebuilt for each block by __BuildTree.
    for (int n = 0; n < kLCodes; n++) dynLTree[n].freq = 0;
    for (int n = 0; n < kDCodes; n++) dynDTree[n].freq = 0;
    for (int n = 0; n < kBlCodes; n++) blTree[n].freq = 0;
    // End of block is sent once in every block, so it starts with a count of one.
    dynLTree[kEndBlock].freq = 1;
    optLen = staticLen = 0;
    lastLit = lastDist = lastFlags = 0;
    symFlags = 0;
    // flagBit walks bits 1, 2, 4 ... 128 of symFlags, one bit for each symbol in a group of eight.
    flagBit = 1;
}

// Records one symbol: dist 0 means lc is a literal byte, otherwise lc is the match length minus
// kMinMatch. Returns true once a buffer is full or the early-close test below passes.
bool CDeflateEncoder::State::Tally(unsigned dist, unsigned lc)
{
    const StaticTables& t = Tables();
    litBuf[lastLit++] = static_cast<unsigned char>(lc);
    if (dist == 0)
    {
        dynLTree[lc].freq++;
    }
    else
    {
        dist--;  // the distance minus one is what the code tables index
        if (dist >= kMaxDist || lc > kMaxMatch - kMinMatch)
            Fail("ct_tally: bad match");
        dynLTree[t.lengthCode[lc] + kLiterals + 1].freq++;
        dynDTree[t.DCode(dist)].freq++;
        distBuf[lastDist++] = static_cast<std::uint16_t>(dist);
        // Marks this symbol as a match; __CompressBlock reads the flags back in the same order to
        // know whether to take a distance.
        symFlags |= flagBit;
    }
    flagBit = static_cast<unsigned char>(flagBit << 1);
    // After every eighth symbol the flag byte is stored, so flagBuf[i] holds the flags of symbols
    // 8i to 8i + 7.
    if ((lastLit & 7) == 0)
    {
        flagBuf[lastFlags++] = symFlags;
        symFlags = 0;
        flagBit = 1;
    }
    // A block of mostly literals that already compresses well is closed early, so the next part of
    // the input gets trees of its own.
    if (level > 2 && (lastLit & 0xFFF) == 0)
    {
        // This estimate counts 8 bits per symbol plus each distance code's 5 bits and extra bits,
        // converted to bytes by >> 3; e.g. 4096 literals and no matches give 4096 bytes, compared
        // against the input taken.
        std::uint64_t outLength = static_cast<std::uint64_t>(lastLit) * 8;
        const std::uint64_t inLength = static_cast<std::uint64_t>(strStart - blockStart);
        for (int dcode = 0; dcode < kDCodes; dcode++)
            outLength += static_cast<std::uint64_t>(dynDTree[dcode].freq) * (5 + kExtraDBits[dcode]);
        outLength >>= 3;
        if (lastDist < lastLit / 2 && outLength < inLength / 2)
            return true;
    }
    // lastLit stops one short of kLitBufSize, while distBuf may fill completely.
    return lastLit == kLitBufSize - 1 || lastDist == kDistBufSize;
}

// Moves node k down the heap until both children are larger; at equal frequency the shallower node
// counts as smaller, which keeps code lengths short.
void CDeflateEncoder::State::__PqDownHeap(const TreeNode* tree, int k)
{
    auto smaller = [&](int n, int m)
    { return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]); };
    const int v = heap[k];
    // The heap is 1-based: the children of k are 2k and 2k + 1.
    int j = k << 1;
    while (j <= heapLen)
    {
        // Picks the smaller of the two children.
        if (j < heapLen && smaller(heap[j + 1], heap[j]))
            j++;
        if (smaller(v, heap[j]))
            break;
        heap[k] = heap[j];
        k = j;
        j <<= 1;
    }
    heap[k] = v;
}

// Code lengths from the built tree, limited to desc.maxLength; also adds the block's cost in bits
// with these codes (optLen) and with the fixed codes (staticLen).
void CDeflateEncoder::State::__GenBitLen(TreeDesc& desc)
{
    TreeNode* tree = desc.dynTree;
    const int maxCode = desc.maxCode;
    const int maxLength = desc.maxLength;
    int overflow = 0;
    std::fill(std::begin(blCount), std::end(blCount), 0);

    // Nodes from heapMax upward appear in the reverse of the order they left the heap, so each
    // parent's length is set before those of its children.
    tree[heap[heapMax]].len = 0;  // the root
    int h;
    for (h = heapMax + 1; h < kHeapSize; h++)
    {
        const int n = heap[h];
        int bits = tree[tree[n].dad].len + 1;
        // Lengths above maxLength are clipped here and counted in overflow for the rebalancing
        // below.
        if (bits > maxLength)
            bits = maxLength, overflow++;
        tree[n].len = static_cast<std::uint16_t>(bits);
        if (n > maxCode)
            continue;  // not a leaf
        blCount[bits]++;
        // Only symbols from extraBase on carry extra bits, e.g. the length codes of the literal
        // tree.
        const int xbits = n >= desc.extraBase ? desc.extraBits[n - desc.extraBase] : 0;
        const std::uint64_t f = tree[n].freq;
        // Each leaf adds its frequency times its code length plus extra bits, so optLen ends as
        // the block's size in bits with these codes.
        optLen += f * static_cast<unsigned>(bits + xbits);
        if (desc.staticTree != nullptr)
            staticLen += f * static_cast<unsigned>(desc.staticTree[n].len + xbits);
    }
    if (overflow == 0)
        return;

    // Too long codes: move leaves up from the deepest used level until the counts fit again.
    do
    {
        // One leaf at depth bits becomes two leaves at bits + 1 and one leaf leaves maxLength;
        // each pass settles two clipped leaves, hence overflow -= 2.
        int bits = maxLength - 1;
        while (blCount[bits] == 0) bits--;
        blCount[bits]--;
        blCount[bits + 1] += 2;
        blCount[maxLength]--;
        overflow -= 2;
    } while (overflow > 0);

    // Hand the new lengths out again, longest first, in the heap's frequency order.
    h = kHeapSize;
    for (int bits = maxLength; bits != 0; bits--)
    {
        int n = blCount[bits];
        while (n != 0)
        {
            // Walking from the end meets the least frequent nodes first, since they left the heap
            // first, so the longest lengths go to the rarest symbols.
            const int m = heap[--h];
            if (m > maxCode)
                continue;
            if (tree[m].len != bits)
            {
                // optLen is corrected by the change in length times the frequency.
                optLen +=
                    (static_cast<std::int64_t>(bits) - tree[m].len) * static_cast<std::int64_t>(tree[m].freq);
                tree[m].len = static_cast<std::uint16_t>(bits);
            }
            n--;
        }
    }
}

// Assigns canonical codes from blCount, the same way the fixed tree gets its codes, reversed for
// low-bit-first output.
void CDeflateEncoder::State::__GenCodes(TreeNode* tree, int maxCode)
{
    unsigned short next[kMaxBits + 1];
    unsigned code = 0;
    for (int bits = 1; bits <= kMaxBits; bits++)
        next[bits] = static_cast<unsigned short>(code = (code + blCount[bits - 1]) << 1);
    // This holds only when the lengths fill the whole code space; any other result goes to Fail.
    if (code + blCount[kMaxBits] - 1 != (1u << kMaxBits) - 1)
        Fail("inconsistent bit counts");
    for (int n = 0; n <= maxCode; n++)
    {
        const int len = tree[n].len;
        if (len == 0)
            continue;
        tree[n].code = static_cast<std::uint16_t>(BitReverse(next[len]++, len));
    }
}

void CDeflateEncoder::State::__BuildTree(TreeDesc& desc)
{
    TreeNode* tree = desc.dynTree;
    const TreeNode* stree = desc.staticTree;
    const int elems = desc.elems;
    int maxCode = -1;

    heapLen = 0;
    // Both structures share one array: the heap grows from index 1, and sorted nodes are stored
    // from kHeapSize downward.
    heapMax = kHeapSize;
    for (int n = 0; n < elems; n++)
    {
        if (tree[n].freq != 0)
        {
            // maxCode ends as the highest symbol with a nonzero frequency.
            heap[++heapLen] = maxCode = n;
            depth[n] = 0;
        }
        else
        {
            tree[n].len = 0;
        }
    }
    // A tree needs two codes at least, so every used symbol gets a code of one bit or more.
    while (heapLen < 2)
    {
        // Dummy symbols are added until there are two leaves; e.g. with only symbol 5 used, symbol
        // 0 is added, and with none used, 0 and then 1.
        const int node = heap[++heapLen] = (maxCode < 2 ? ++maxCode : 0);
        tree[node].freq = 1;
        depth[node] = 0;
        // With two leaves each code is one bit, so this subtracts in advance what __GenBitLen will
        // add for the dummy's frequency of one.
        optLen--;
        if (stree != nullptr)
            staticLen -= stree[node].len;
    }
    desc.maxCode = maxCode;

    // Heapify: sift down every parent position, from the last one back to the root.
    for (int n = heapLen / 2; n >= 1; n--) __PqDownHeap(tree, n);

    // New internal nodes take indices from elems upward, past all the symbols.
    int node = elems;
    do
    {
        // Takes the two least frequent nodes, n and m, stores them in the sorted tail, and puts
        // their parent on the heap in their place.
        const int n = heap[1];
        heap[1] = heap[heapLen--];
        __PqDownHeap(tree, 1);
        const int m = heap[1];
        heap[--heapMax] = n;
        heap[--heapMax] = m;
        tree[node].freq = tree[n].freq + tree[m].freq;
        // The parent's depth breaks frequency ties in __PqDownHeap.
        depth[node] = static_cast<unsigned char>(std::max(depth[n], depth[m]) + 1);
        tree[n].dad = tree[m].dad = static_cast<std::uint16_t>(node);
        heap[1] = node++;
        __PqDownHeap(tree, 1);
    } while (heapLen >= 2);
    // The root goes last, at heap[heapMax], where __GenBitLen starts.
    heap[--heapMax] = heap[1];

    __GenBitLen(desc);
    __GenCodes(tree, maxCode);
}

namespace
{

// Walks the code lengths of `tree` in the runs that describe them, calling
// onRun(curlen, prevlen, count, shortRun) as each run ends; a short run is sent as plain lengths.
// Counting and sending must cut the runs alike, so both use this one walk.
template <typename OnRun>
void ForEachLengthRun(const TreeNode* tree, int maxCode, OnRun onRun)
{
    int prevlen = -1;
    int nextlen = tree[0].len;
    int count = 0;
    int maxCount = 7;
    int minCount = 4;
    // Zero runs may be up to 138 long (codes 17 and 18), while other lengths repeat at most 6 at a
    // time (code 16).
    if (nextlen == 0)
        maxCount = 138, minCount = 3;
    for (int n = 0; n <= maxCode; n++)
    {
        const int curlen = nextlen;
        // This reads one entry past maxCode; __SendTree relies on the guard that __ScanTree left
        // there.
        nextlen = tree[n + 1].len;
        // The run grows while the length repeats and the run is still below maxCount.
        if (++count < maxCount && curlen == nextlen)
            continue;
        onRun(curlen, prevlen, count, count < minCount);
        count = 0;
        prevlen = curlen;
        // Limits for the next run: zeros allow 3 to 138; a run that continues the same length can
        // repeat at once, 3 to 6; a new length is sent once and then repeated, so it needs 4 to 7.
        if (nextlen == 0)
            maxCount = 138, minCount = 3;
        else if (curlen == nextlen)
            maxCount = 6, minCount = 3;
        else
            maxCount = 7, minCount = 4;
    }
}

}  // namespace

// Counts the run-length codes that will describe the code lengths of `tree`.
void CDeflateEncoder::State::__ScanTree(TreeNode* tree, int maxCode)
{
    tree[maxCode + 1].len = 0xFFFF;  // guard that ends the last run
    ForEachLengthRun(tree, maxCode,
                     [this](int curlen, int prevlen, int count, bool shortRun)
                     {
                         // These counts must match __SendTree: a short run sends every length, a
                         // nonzero run sends the length once if it is new plus code 16, and zero
                         // runs use code 17 or 18.
                         if (shortRun)
                             blTree[curlen].freq += count;
                         else if (curlen != 0)
                         {
                             if (curlen != prevlen)
                                 blTree[curlen].freq++;
                             blTree[kRep3_6].freq++;
                         }
                         else if (count <= 10)
                             blTree[kRepz3_10].freq++;
                         else
                             blTree[kRepz11_138].freq++;
                     });
}

void CDeflateEncoder::State::__SendTree(const TreeNode* tree, int maxCode)
{
    ForEachLengthRun(tree, maxCode,
                     [this](int curlen, int prevlen, int count, bool shortRun)
                     {
                         if (shortRun)
                         {
                             do
                             {
                                 __SendCode(curlen, blTree);
                             } while (--count != 0);
                         }
                         else if (curlen != 0)
                         {
                             if (curlen != prevlen)
                             {
                                 // A new length is sent once and the rest as a repeat; e.g. six 8s
                                 // after a 5 send 8, then code 16 with 5 - 3 = 2 in two bits.
                                 __SendCode(curlen, blTree);
                                 count--;
                             }
                             if (count < 3 || count > 6)
                                 Fail(" 3_6?");
                             __SendCode(kRep3_6, blTree);
                             SendBits(count - 3, 2);
                         }
                         else if (count <= 10)
                         {
                             // A run of 3 to 10 zeros is sent as code 17 with count - 3 in three
                             // bits.
                             __SendCode(kRepz3_10, blTree);
                             SendBits(count - 3, 3);
                         }
                         else
                         {
                             // A run of 11 zeros or more uses code 18; e.g. 20 zeros send 18 with
                             // 9 in seven bits.
                             __SendCode(kRepz11_138, blTree);
                             SendBits(count - 11, 7);
                         }
                     });
}

int CDeflateEncoder::State::__BuildBlTree()
{
    // Scanning both trees gives the frequencies of the code-length alphabet, so that its own tree
    // can be built.
    __ScanTree(dynLTree, lDesc.maxCode);
    __ScanTree(dynDTree, dDesc.maxCode);
    __BuildTree(blDesc);
    int maxBlIndex;
    // Trailing zero lengths in kBlOrder order are dropped, but at least four entries stay, since
    // the header counts from 4.
    for (maxBlIndex = kBlCodes - 1; maxBlIndex >= 3; maxBlIndex--)
    {
        if (blTree[kBlOrder[maxBlIndex]].len != 0)
            break;
    }
    // Header cost: 3 bits for each code-length length that is sent, plus 5 + 5 + 4 bits for HLIT,
    // HDIST and HCLEN.
    optLen += 3 * (static_cast<std::uint64_t>(maxBlIndex) + 1) + 5 + 5 + 4;
    return maxBlIndex;
}

void CDeflateEncoder::State::__SendAllTrees(int lcodes, int dcodes, int blcodes)
{
    if (lcodes < 257 || dcodes < 1 || blcodes < 4)
        Fail("not enough codes");
    if (lcodes > kLCodes || dcodes > kDCodes || blcodes > kBlCodes)
        Fail("too many codes");
    // The header counts are stored as RFC 1951 wants them: minus 257, minus 1 and minus 4.
    SendBits(lcodes - 257, 5);
    SendBits(dcodes - 1, 5);
    SendBits(blcodes - 4, 4);
    for (int rank = 0; rank < blcodes; rank++) SendBits(blTree[kBlOrder[rank]].len, 3);
    __SendTree(dynLTree, lcodes - 1);
    __SendTree(dynDTree, dcodes - 1);
}

void CDeflateEncoder::State::__CompressBlock(const TreeNode* ltree, const TreeNode* dtree)
{
    const StaticTables& t = Tables();
    unsigned dx = 0;
    unsigned fx = 0;
    unsigned flag = 0;
    for (unsigned lx = 0; lx < lastLit; lx++)
    {
        // A new flag byte is read every eight symbols; its low bit belongs to the current symbol
        // and is shifted out below.
        if ((lx & 7) == 0)
            flag = flagBuf[fx++];
        unsigned lc = litBuf[lx];
        if ((flag & 1) == 0)
        {
            __SendCode(static_cast<int>(lc), ltree);
        }
        else
        {
            // For a match, the length code and its extra bits go first, then the distance code and
            // its extra bits; e.g. lc = 9 is code 8 with base 8, so one extra bit of value 1.
            unsigned code = t.lengthCode[lc];
            __SendCode(static_cast<int>(code) + kLiterals + 1, ltree);
            int extra = kExtraLBits[code];
            if (extra != 0)
                SendBits(lc - t.baseLength[code], static_cast<unsigned>(extra));
            unsigned dist = distBuf[dx++];
            code = t.DCode(dist);
            if (code >= kDCodes)
                Fail("bad d_code");
            __SendCode(static_cast<int>(code), dtree);
            extra = kExtraDBits[code];
            if (extra != 0)
                SendBits(dist - t.baseDist[code], static_cast<unsigned>(extra));
        }
        flag >>= 1;
    }
    // Every block ends with the end-of-block symbol, which InitBlock counted once.
    __SendCode(kEndBlock, ltree);
}

void CDeflateEncoder::State::FlushBlock(bool last)
{
    flagBuf[lastFlags] = symFlags;  // the flags of a last, partial group of eight

    // Building the trees fills optLen and staticLen with the block's size in bits under dynamic
    // and fixed codes; __BuildBlTree adds the dynamic header.
    __BuildTree(lDesc);
    __BuildTree(dDesc);
    const int maxBlIndex = __BuildBlTree();

    const std::uint64_t storedLen =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(strStart) - blockStart);
    // Converts bits to bytes, adding the 3 header bits and rounding up.
    std::uint64_t optLenB = (optLen + 3 + 7) >> 3;
    const std::uint64_t staticLenB = (staticLen + 3 + 7) >> 3;
    // optLenB becomes the smaller of the two sizes, and a tie goes to the fixed codes.
    if (staticLenB <= optLenB)
        optLenB = staticLenB;

    // A stored block needs its bytes still in the window, and its LEN field holds 16 bits.
    const bool storable = blockStart >= 0 && storedLen <= 0xFFFF;
    // A stored block costs its bytes plus 4 for LEN and NLEN; e.g. 100 bytes against an optLenB of
    // 120 are stored, since 104 <= 120.
    if (storable && storedLen + 4 <= optLenB)
    {
        // The three header bits put BFINAL in bit 0 and BTYPE above it: 0 for stored, 1 for fixed,
        // 2 for dynamic.
        SendBits((0u << 1) + (last ? 1u : 0u), 3);
        __CopyStored(window + blockStart, static_cast<unsigned>(storedLen));
    }
    else if (staticLenB == optLenB)
    {
        SendBits((1u << 1) + (last ? 1u : 0u), 3);
        __CompressBlock(Tables().staticLTree, Tables().staticDTree);
    }
    else
    {
        SendBits((2u << 1) + (last ? 1u : 0u), 3);
        __SendAllTrees(lDesc.maxCode + 1, dDesc.maxCode + 1, maxBlIndex + 1);
        __CompressBlock(dynLTree, dynDTree);
    }
    // Frequencies and symbol buffers start over for the next block.
    InitBlock();
    if (last)
    {
        // After the last block the bits are padded to a byte and all buffered output is handed on.
        WindUp();
        FlushOutput();
    }
}

void CDeflateEncoder::State::__PutWord(std::uint32_t w)
{
    // This flushes when fewer than four bytes are free; the word goes out low byte first, matching
    // deflate's bit order.
    if (outCount + 4 > outSize)
        FlushOutput();
    out[outCount++] = static_cast<unsigned char>(w);
    out[outCount++] = static_cast<unsigned char>(w >> 8);
    out[outCount++] = static_cast<unsigned char>(w >> 16);
    out[outCount++] = static_cast<unsigned char>(w >> 24);
}

void CDeflateEncoder::State::SendBits(unsigned value, unsigned length)
{
    // After every call fewer than 32 bits are pending, so a value of up to 32 bits fits in the
    // 64-bit buffer; e.g. 30 pending plus 5 new make 35, one word goes out and 3 bits remain.
    bitBuf |= static_cast<std::uint64_t>(value) << bitCount;
    bitCount += length;
    if (bitCount >= 32)
    {
        __PutWord(static_cast<std::uint32_t>(bitBuf));
        bitBuf >>= 32;
        bitCount -= 32;
    }
}

// Pads the bits to a whole byte and moves them to the output buffer.
void CDeflateEncoder::State::WindUp()
{
    while (bitCount > 0)
    {
        if (outCount + 1 > outSize)
            FlushOutput();
        out[outCount++] = static_cast<unsigned char>(bitBuf);
        bitBuf >>= 8;
        // The last byte may hold fewer than 8 real bits, and the rest of it is zero padding.
        bitCount = bitCount > 8 ? bitCount - 8 : 0;
    }
    bitBuf = 0;
}

void CDeflateEncoder::State::FlushOutput()
{
    if (outCount == 0)
        return;
    // After a failed write, later output is dropped but outCount still resets; compressedBytes
    // counts only the bytes that were handed on.
    if (!outputFailed)
    {
        if (stream->WriteOutput(out, outCount))
            compressedBytes += outCount;
        else
            outputFailed = true;
    }
    outCount = 0;
}

void CDeflateEncoder::State::__CopyStored(const unsigned char* buf, unsigned len)
{
    // A stored block's data starts on a byte boundary, so the pending header bits are padded
    // first.
    WindUp();
    if (outCount + 4 > outSize)
        FlushOutput();
    out[outCount++] = static_cast<unsigned char>(len);
    out[outCount++] = static_cast<unsigned char>(len >> 8);
    // NLEN is the ones' complement of LEN, low byte first.
    out[outCount++] = static_cast<unsigned char>(~len);
    out[outCount++] = static_cast<unsigned char>(~len >> 8);
    // Buffered bytes go out first, so the raw data written straight from buf follows them in
    // order.
    FlushOutput();
    if (len != 0 && !outputFailed)
    {
        if (stream->WriteOutput(buf, len))
            compressedBytes += len;
        else
            outputFailed = true;
    }
}

}  // namespace Zip
}  // namespace Sorbel
