/*
 * Keeps the done and pending chunks of a chunked transfer and mirrors them in a record file. The
 * file holds the file size, the chunk size, then one done index per line, each line ended by CRLF.
 * Open adopts an existing record only when both header lines match, rewrites the file atomically
 * and reopens it for appending. MarkDone appends a line, Restart rewrites the file empty and
 * Finish deletes it. When the directory or name is unusable, the counts still work in memory and
 * nothing is written.
 */
#include "dunmerelib/record/Record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "dunmerelib/common/WidePath.h"

namespace Dunmere
{
namespace
{
const char* const kLineEnd = "\r\n";

// A whole line of decimal digits only (no sign, no blanks), within max.
bool ParseDecimal(const std::string& text, std::int64_t max, std::int64_t& value)
{
    // Nineteen digits is the length of INT64_MAX. Each step keeps value*10+digit within max
    // without overflowing: with INT32_MAX, "2147483647" passes, but "2147483648" fails at its last
    // digit because 214748364 > (2147483647-8)/10 = 214748363.
    if (text.empty() || text.size() > 19)
    {
        return false;
    }
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
        {
            return false;
        }
        const int digit = c - '0';
        if (value > (max - digit) / 10)
        {
            return false;
        }
        value = value * 10 + digit;
    }
    return true;
}

bool PlainName(const std::string& name)
{
    // Unlike the store-name rule, ".." inside a name is allowed; only "." or ".." alone, or a
    // character outside letters, digits, '_', '-' and '.', is refused, so no slash reaches the
    // path.
    if (name.empty() || name == "." || name == "..")
    {
        return false;
    }
    for (const char c : name)
    {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok)
        {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size())
    {
        // write may take only part of the text, so it loops; EINTR retries, while an error or a
        // zero-byte write gives false.
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n <= 0)
        {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// The longest line that can still be read as a number; anything longer is
// skipped without being kept.
constexpr std::size_t kLongestLine = 24;
}  // namespace

Record::Record(std::int64_t size, int chunk, int count)
    : chunkCount(count > 0 ? count : 0), fileSize(size), chunkSize(chunk)
{
    __ForgetDone();
}

Record::~Record()
{
    __Close();
}

void Record::__Close()
{
    if (fd >= 0)
    {
        ::close(fd);
        fd = -1;
    }
}

std::int64_t Record::ChunkOffset(int index) const
{
    return static_cast<std::int64_t>(index) * chunkSize;
}

std::int64_t Record::ChunkLength(int index) const
{
    // chunkSize 0 means a single chunk holding the whole file. Otherwise the last chunk takes the
    // remainder: size 10, chunk 4, count 3 gives lengths 4, 4 and 2.
    if (chunkSize == 0)
    {
        return fileSize;
    }
    if (index == chunkCount - 1)
    {
        return fileSize - ChunkOffset(index);
    }
    return chunkSize;
}

void Record::Open(const std::wstring& wideDirectory, const std::string& name)
{
    std::lock_guard<std::mutex> guard(mutex);
    __Close();
    // Stays inactive until the record is open for appending, so every early return leaves MarkDone
    // writing nothing and Finish answering true.
    inactive = true;
    if (!WideToUtf8(wideDirectory, directory) || directory.empty() || !PlainName(name))
    {
        return;
    }
    struct stat info;
    if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    {
        return;
    }
    fileName = name;
    const std::string path = directory + "/" + fileName;
    // O_NOFOLLOW refuses a symbolic link standing in for the record; if the file cannot be opened,
    // nothing is adopted.
    const int existing = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (existing >= 0)
    {
        __Adopt(existing);
        ::close(existing);
    }
    // Always written anew (atomically): it then holds exactly what was
    // accepted, and nothing cut short stays in front of the next append.
    if (!__Rewrite())
    {
        return;
    }
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    inactive = fd < 0;
}

void Record::__Adopt(int file)
{
    char buffer[4096];
    std::string line;
    bool tooLong = false;
    bool matches = true;
    int number = 0;
    while (matches && doneCount < chunkCount)
    {
        const ssize_t n = ::read(file, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
        {
            continue;
        }
        if (n < 0)
        {
            break;  // what was read so far stands
        }
        if (n == 0)
        {
            break;  // a last line without its end was cut short: it does not count
        }
        for (ssize_t i = 0; i < n && matches; ++i)
        {
            const char c = buffer[i];
            if (c != '\n')
            {
                // Only the first kLongestLine characters are kept. A longer line is passed on as
                // "-", which never parses, so a header line that long breaks the match and any
                // later one is ignored.
                tooLong = tooLong || line.size() >= kLongestLine;
                if (!tooLong)
                {
                    line += c;
                }
                continue;
            }
            if (!line.empty() && line.back() == '\r')
            {
                line.pop_back();
            }
            __AdoptLine(tooLong ? std::string("-") : line, number++, matches);
            line.clear();
            tooLong = false;
        }
    }
    // Fewer than two complete lines means an incomplete header; a file holding only "10\r\n" is
    // forgotten entirely.
    if (number < 2 || !matches)
    {
        __ForgetDone();  // another transfer's record, or garbage: start afresh
    }
}

void Record::__ForgetDone()
{
    pending.clear();
    for (int i = 0; i < chunkCount; ++i)
    {
        pending.insert(pending.end(), i);
    }
    done.assign(static_cast<std::size_t>(chunkCount), false);
    doneCount = 0;
    doneBytes = 0;
}

void Record::__AdoptLine(const std::string& line, int number, bool& matches)
{
    std::int64_t value = 0;
    if (number == 0)
    {
        matches = ParseDecimal(line, INT64_MAX, value) && value == fileSize;
        return;
    }
    if (number == 1)
    {
        matches = ParseDecimal(line, INT32_MAX, value) && value == chunkSize;
        return;
    }
    // Lines after the header that do not parse, fall out of range or repeat an index are skipped
    // without breaking the match; a sign never parses, so value is never negative.
    if (!ParseDecimal(line, INT32_MAX, value) || value >= chunkCount || done[value])
    {
        return;
    }
    done[value] = true;
    ++doneCount;
    pending.erase(static_cast<int>(value));
    doneBytes += ChunkLength(static_cast<int>(value));
}

bool Record::__Rewrite()
{
    std::string text = std::to_string(fileSize) + kLineEnd + std::to_string(chunkSize) + kLineEnd;
    for (int i = 0; i < chunkCount; ++i)
    {
        if (done[i])
        {
            text += std::to_string(i) + kLineEnd;
        }
    }
    // mkostemp fills in the X's with a unique suffix in the same directory, so the rename replaces
    // the record in one step and never leaves half a file.
    std::string temporary = directory + "/" + fileName + ".XXXXXX";
    const int out = ::mkostemp(&temporary[0], O_CLOEXEC);
    if (out < 0)
    {
        return false;
    }
    const bool ok = WriteAll(out, text);
    if (::close(out) != 0 || !ok || ::rename(temporary.c_str(), (directory + "/" + fileName).c_str()) != 0)
    {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

int Record::NextChunk()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (pending.empty())
    {
        return -1;
    }
    // The index leaves pending here but becomes done only through MarkDone, so a chunk handed out
    // and never marked is not handed out again until Restart.
    const int index = *pending.begin();
    pending.erase(pending.begin());
    return index;
}

void Record::MarkDone(int index)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (index < 0 || index >= chunkCount || done[index])
    {
        return;
    }
    done[index] = true;
    ++doneCount;
    doneBytes += ChunkLength(index);
    if (!inactive)
    {
        // Lines are appended in the order chunks finish; __Adopt reads them in any order.
        WriteAll(fd, std::to_string(index) + kLineEnd);
    }
}

bool Record::Finish()
{
    std::lock_guard<std::mutex> guard(mutex);
    if (inactive)
    {
        return true;
    }
    __Close();
    inactive = true;
    const std::string path = directory + "/" + fileName;
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

void Record::Restart()
{
    std::lock_guard<std::mutex> guard(mutex);
    __ForgetDone();
    if (inactive)
    {
        return;
    }
    __Close();
    const std::string path = directory + "/" + fileName;
    // The rewritten file holds only the two header lines, since every chunk was just forgotten.
    if (__Rewrite())
    {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    }
    inactive = fd < 0;
}

bool Record::IsDone(int index) const
{
    std::lock_guard<std::mutex> guard(mutex);
    return index >= 0 && index < chunkCount && done[index];
}

bool Record::Active() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return !inactive;
}

bool Record::AllDone() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return doneCount == chunkCount;
}

std::int64_t Record::DoneBytes() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return doneBytes;
}
}  // namespace Dunmere
