#pragma once
// Checks a chunked download against its identifier from the bytes as they
// arrive, so the target never has to be read back for it: the digest runs
// over the contiguous prefix of the file. Every chunk is parked (in the
// buffer it arrived in) as soon as it is in and hashed by the hasher's own
// thread once the chunks before it are, while its worker writes the same
// bytes to the target: the digest, the slowest step, never waits for the
// disk, and the workers go straight back to fetching. How far ahead of the
// prefix chunks are held is bounded before they are fetched, not once they
// are in: a chunk that arrived is never kept from the digest, which would
// otherwise wait for a worker holding the very chunk it needs. Chunks that
// an earlier run wrote are read back from the target when the prefix reaches
// them: only those.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dunmerelib/fileid/Md5.h"
#include "dunmerelib/record/Record.h"
#include "dunmerelib/transfer/Control.h"
#include "dunmerelib/transfer/SyncStreams.h"

namespace Dunmere
{
class PrefixHasher
{
public:
    // The record's finished chunks at this point are the earlier run's.
    // parkLimit bounds how far ahead of the prefix chunks are fetched (see
    // Admit), and so the chunks parked and being fetched at once.
    PrefixHasher(const Record& record, SyncWriteStream& target, Control& control, std::size_t parkLimit);
    // Stops the hashing thread (what it has not hashed yet is dropped).
    ~PrefixHasher();
    PrefixHasher(const PrefixHasher&) = delete;
    PrefixHasher& operator=(const PrefixHasher&) = delete;

    // Before a worker fetches chunk index: waits (while the operation runs)
    // until the chunk lies less than parkLimit chunks past the first chunk
    // not hashed yet. Chunks are taken in order, so the chunk the digest
    // needs next is always on its way.
    void Admit(int index);
    // A chunk that arrived (never waits): its bytes are taken (a spare buffer, or an empty
    // one, is handed back) and may be hashed from now on. The bytes returned
    // stay as they are, for the worker to write, until it calls Release.
    const std::string& Park(int index, std::string& bytes);
    // The worker is done with a parked chunk's bytes (written or not).
    void Release(int index);
    // Once the workers have ended: true when every chunk was hashed and the
    // digest is digestHex (lower case).
    bool Matches(const std::string& digestHex);

private:
    struct ParkedChunk
    {
        std::string bytes;
        bool hashed = false;
        bool released = false;
    };
    using Parked = std::map<int, ParkedChunk>;

    // The hashing thread: hashes the prefix as it grows until every chunk is
    // in, a read-back fails, or the hasher is closing and the next chunk is
    // not there.
    void __Run();
    void __Stop();
    bool __ReadBack(int index);
    // What a worker admitting chunk index waits on: each chunk ahead of the
    // window has its own, so a step of the prefix wakes only the worker it
    // admits (waking threads costs the digest's thread time).
    std::condition_variable& __TurnOf(int index);
    // Under lock: a chunk both hashed and released gives its buffer back.
    void __Recycle(Parked::iterator chunk);

    const Record& record;
    SyncWriteStream& target;
    Control& control;
    const std::size_t parkLimit;
    std::vector<bool> earlier;
    Md5 digest;
    std::string readBuffer;  // used by the hashing thread only

    std::mutex lock;
    std::vector<std::condition_variable> turns;  // parkLimit of them, by chunk index
    std::condition_variable arrived;             // a chunk was parked, or closing was set
    int next = 0;  // first chunk not yet hashed
    bool closing = false;
    bool ended = false;  // the hashing thread has returned
    bool failed = false;
    Parked parked;  // map nodes stay put: Park hands out their bytes
    std::vector<std::string> spares;
    std::thread hashing;  // last: it starts once everything above is set up
};
}  // namespace Dunmere
