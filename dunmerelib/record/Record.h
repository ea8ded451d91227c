#pragma once
// The resume record of one chunked transfer: a small text file naming the
// chunks that are done, so that a later transfer of the same file skips them.
//
//   line 1: file size in bytes, line 2: chunk size in bytes,
//   then one finished chunk index per line; lines end with CR LF.
//
// Appends go straight to the kernel with write(), so a line that was written
// survives a killed process; a line cut short by a crash is ignored on the
// next open. However long the file found, reading it takes a small fixed
// amount of memory: it is never held whole.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Dunmere
{
class Record
{
public:
    Record(std::int64_t fileSize, int chunkSize, int chunkCount);
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    // Continues the record directory/name when it describes this transfer,
    // else starts it afresh. When the directory cannot be used the record
    // stays inactive and the transfer runs without one. The name must be a
    // plain file name (no separators); anything else leaves it inactive.
    void Open(const std::wstring& directory, const std::string& name);

    // The smallest pending chunk, removed from the pending set; -1 when none.
    int NextChunk();
    // Notes a finished chunk (and appends it to the file when active).
    void MarkDone(int index);
    // Deletes the file (nothing to do when inactive); true when it is gone.
    bool Finish();
    // Forgets every finished chunk (the file keeps only its first two lines).
    void Restart();
    bool IsDone(int index) const;

    bool Active() const;
    bool AllDone() const;
    std::int64_t DoneBytes() const;
    int ChunkCount() const { return chunkCount; }
    // Bytes of the chunk: the chunk size (the whole file when it is 0), the
    // remainder for the last one.
    std::int64_t ChunkLength(int index) const;
    std::int64_t ChunkOffset(int index) const;

private:
    // Reads the file line by line, keeping no more than one line (of a
    // bounded length) at a time.
    void __Adopt(int file);
    void __AdoptLine(const std::string& line, int number, bool& matches);
    bool __Rewrite();
    void __ForgetDone();
    void __Close();

    bool inactive = true;
    int fd = -1;
    int chunkCount;
    std::int64_t fileSize;
    std::int64_t doneBytes = 0;
    int chunkSize;
    std::set<int> pending;
    std::vector<bool> done;
    int doneCount = 0;
    mutable std::mutex mutex;
    std::string directory;  // UTF-8
    std::string fileName;
};
}  // namespace Dunmere
