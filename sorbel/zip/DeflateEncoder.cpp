// Match side of the deflate encoder: window, hash chains, longest match and the lazy and fast
// parsers that feed symbols to the block writer.
#include "sorbel/zip/DeflateEncoder.h"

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

// good length, max lazy, nice length, max chain per level; level 9 exists for completeness but is
// refused by Init.
const Config kConfigTable[10] = {
    {0, 0, 0, 0},    {4, 4, 8, 4},      {4, 5, 16, 8},     {4, 6, 32, 32},       {4, 4, 16, 16},
    {8, 16, 32, 32}, {8, 16, 128, 128}, {8, 32, 128, 256}, {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

inline std::uint16_t Load16(const unsigned char* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline std::uint64_t Load64(const unsigned char* p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

}  // namespace

CDeflateEncoder::CDeflateEncoder() : s_(new State()) {}

CDeflateEncoder::~CDeflateEncoder() = default;

void CDeflateEncoder::Attach(IDeflateStream* stream, unsigned char* outBuf, unsigned outSize,
                             std::uint16_t* flags)
{
    s_->stream = stream;
    s_->out = outBuf;
    s_->outSize = outSize;
    s_->flagsWord = flags;
}

bool CDeflateEncoder::Init(int level)
{
    State& s = *s_;
    s.failure = nullptr;
    s.outputFailed = false;
    s.outCount = 0;
    s.compressedBytes = 0;
    if (level < 1 || level > 8)
    {
        s.Fail("bad pack level");
        return false;
    }
    s.InitTrees();

    s.level = level;
    s.config = kConfigTable[level];
    s.niceMatch = s.config.niceLength;
    if (s.flagsWord != nullptr)
    {
        if (level <= 2)
            *s.flagsWord |= 4;
        else if (level >= 8)
            *s.flagsWord |= 2;
    }

    std::fill(std::begin(s.head), std::end(s.head), 0);
    std::fill(std::begin(s.prev), std::end(s.prev), 0);
    std::memset(s.window, 0, sizeof(s.window));
    s.strStart = 0;
    s.blockStart = 0;
    s.matchStart = 0;
    s.matchLength = s.prevLength = kMinMatch - 1;
    s.lookahead = 0;
    s.endOfInput = false;
    s.FillWindow();
    while (s.lookahead < kMinLookahead && !s.endOfInput) s.FillWindow();
    s.insHash = 0;
    s.insHash = ((s.insHash << kHashShift) ^ s.window[0]) & kHashMask;
    s.insHash = ((s.insHash << kHashShift) ^ s.window[1]) & kHashMask;
    return true;
}

std::uint64_t CDeflateEncoder::Compress()
{
    State& s = *s_;
    if (s.level == 0)
        return 0;
    if (s.level <= 3)
        s.DeflateFast();
    else
        s.DeflateLazy();
    s.level = 0;  // one Compress per Init
    return s.compressedBytes;
}

const char* CDeflateEncoder::Failure() const
{
    return s_->failure;
}

bool CDeflateEncoder::OutputFailed() const
{
    return s_->outputFailed;
}

void CDeflateEncoder::State::FillWindow()
{
    unsigned more = kWindowSize - lookahead - strStart;
    if (strStart >= kWSize + kMaxDist)
    {
        // Slide: the upper half becomes the lower one and every position drops by kWSize; chain
        // entries that fall out of the window become 0, "no candidate".
        std::memcpy(window, window + kWSize, kWSize);
        matchStart -= kWSize;
        strStart -= kWSize;
        blockStart -= kWSize;
        for (auto& h : head) h = static_cast<std::uint16_t>(h >= kWSize ? h - kWSize : 0);
        for (auto& p : prev) p = static_cast<std::uint16_t>(p >= kWSize ? p - kWSize : 0);
        more += kWSize;
    }
    if (endOfInput || more == 0)
        return;
    unsigned char* dst = window + strStart + lookahead;
    unsigned got = 0;
    while (got < more)
    {
        const unsigned n = stream->ReadInput(dst + got, more - got);
        if (n == 0)
        {
            endOfInput = true;
            break;
        }
        got += std::min(n, more - got);
    }
    lookahead += got;
}

unsigned CDeflateEncoder::State::LongestMatch(unsigned curMatch)
{
    unsigned chainLength = config.maxChain;
    const unsigned char* scan = window + strStart;
    unsigned bestLen = prevLength;
    const unsigned limit = strStart > kMaxDist ? strStart - kMaxDist : 0;
    if (prevLength >= config.goodLength)
        chainLength >>= 2;
    const unsigned nice = niceMatch;
    if (bestLen < 2)
        bestLen = 2;
    // The two bytes ending at the best length and the first two bytes, each compared as one 16-bit
    // load: most candidates fail one of these and cost nothing more.
    const std::uint16_t scanStart = Load16(scan);
    std::uint16_t scanEnd = Load16(scan + bestLen - 1);

    do
    {
        const unsigned char* match = window + curMatch;
        if (Load16(match + bestLen - 1) != scanEnd || Load16(match) != scanStart)
            continue;
        // The first two bytes agree and the hash makes the third agree almost always; compare eight
        // bytes per step from byte 2 on. The window margin keeps the last word read in bounds.
        unsigned len = 2;
        while (len < kMaxMatch)
        {
            const std::uint64_t diff = Load64(scan + len) ^ Load64(match + len);
            if (diff != 0)
            {
                len += static_cast<unsigned>(__builtin_ctzll(diff)) >> 3;
                break;
            }
            len += 8;
        }
        if (len > kMaxMatch)
            len = kMaxMatch;
        if (len > bestLen)
        {
            matchStart = curMatch;
            bestLen = len;
            if (len >= nice)
                break;
            scanEnd = Load16(scan + bestLen - 1);
        }
    } while ((curMatch = prev[curMatch & kWMask]) > limit && --chainLength != 0);

    return bestLen;
}

// Adds the string at `pos` to the hash chains; returns the previous head of its chain. Defined
// inline here because both parsers call it once per input byte.
inline unsigned CDeflateEncoder::State::InsertString(unsigned pos)
{
    insHash = ((insHash << kHashShift) ^ window[pos + kMinMatch - 1]) & kHashMask;
    const unsigned h = head[insHash];
    prev[pos & kWMask] = static_cast<std::uint16_t>(h);
    head[insHash] = static_cast<std::uint16_t>(pos);
    return h;
}

void CDeflateEncoder::State::DeflateLazy()
{
    bool matchAvailable = false;
    matchLength = kMinMatch - 1;

    while (lookahead != 0)
    {
        if (outputFailed)
            return;
        unsigned hashHead = 0;
        if (lookahead >= kMinMatch)
            hashHead = InsertString(strStart);

        prevLength = matchLength;
        const unsigned prevMatch = matchStart;
        matchLength = kMinMatch - 1;

        if (hashHead != 0 && prevLength < config.maxLazy && strStart - hashHead <= kMaxDist)
        {
            if (niceMatch > lookahead)
                niceMatch = lookahead;
            matchLength = LongestMatch(hashHead);
            if (matchLength > lookahead)
                matchLength = lookahead;
            // A 3-byte match far back costs more bits than the three literals it replaces.
            if (matchLength == kMinMatch && strStart - matchStart > kTooFar)
                matchLength--;
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength)
        {
            const bool flush = Tally(strStart - 1 - prevMatch, prevLength - kMinMatch);
            // Insert the strings the match covers (the first two were inserted already).
            lookahead -= prevLength - 1;
            unsigned left = prevLength - 2;
            do
            {
                strStart++;
                InsertString(strStart);
            } while (--left != 0);
            matchAvailable = false;
            matchLength = kMinMatch - 1;
            strStart++;
            if (flush)
            {
                FlushBlock(false);
                blockStart = strStart;
            }
        }
        else if (matchAvailable)
        {
            if (Tally(0, window[strStart - 1]))
            {
                FlushBlock(false);
                blockStart = strStart;
            }
            strStart++;
            lookahead--;
        }
        else
        {
            matchAvailable = true;
            strStart++;
            lookahead--;
        }
        while (lookahead < kMinLookahead && !endOfInput) FillWindow();
    }
    if (matchAvailable)
        Tally(0, window[strStart - 1]);
    FlushBlock(true);
}

void CDeflateEncoder::State::DeflateFast()
{
    while (lookahead != 0)
    {
        if (outputFailed)
            return;
        unsigned hashHead = 0;
        if (lookahead >= kMinMatch)
            hashHead = InsertString(strStart);
        prevLength = kMinMatch - 1;
        matchLength = 0;
        if (hashHead != 0 && strStart - hashHead <= kMaxDist)
        {
            if (niceMatch > lookahead)
                niceMatch = lookahead;
            matchLength = LongestMatch(hashHead);
            if (matchLength > lookahead)
                matchLength = lookahead;
        }
        bool flush;
        if (matchLength >= kMinMatch)
        {
            flush = Tally(strStart - matchStart, matchLength - kMinMatch);
            lookahead -= matchLength;
            if (matchLength <= config.maxLazy)
            {
                // Short match: every string it covers goes into the chains.
                unsigned left = matchLength - 1;
                do
                {
                    strStart++;
                    InsertString(strStart);
                } while (--left != 0);
                strStart++;
            }
            else
            {
                // Long match: only rehash at its end.
                strStart += matchLength;
                insHash = window[strStart];
                insHash = ((insHash << kHashShift) ^ window[strStart + 1]) & kHashMask;
            }
        }
        else
        {
            flush = Tally(0, window[strStart]);
            lookahead--;
            strStart++;
        }
        if (flush)
        {
            FlushBlock(false);
            blockStart = strStart;
        }
        while (lookahead < kMinLookahead && !endOfInput) FillWindow();
    }
    FlushBlock(true);
}

}  // namespace Zip
}  // namespace Sorbel
