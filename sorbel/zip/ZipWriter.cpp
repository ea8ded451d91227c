/*
 * Writes a zip archive to a file, a caller's descriptor or a memory block. Each Add call writes an
 * entry's local header and its data, stored or deflated and enciphered when the archive has a
 * password. It then either rewrites that header or appends a data descriptor, and keeps a central
 * record in memory. __Finish, reached once through GetMemory or Close, appends those records and
 * the end record. All output passes through __Write, which counts written_ from the archive start
 * start_; a failure rewinds to the entry's header through __Abandon, and an error kept in sticky_
 * makes every later Add fail.
 */
#include "sorbel/zip/ZipWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "sorbel/Checksum.h"
#include "sorbel/zip/ZipFormat.h"
#include "sorbel/zip/ZipFs.h"
#include "sorbel/zip/ZipText.h"
#include "sorbel/zip/ZipTime.h"

namespace Sorbel
{
namespace Zip
{

namespace
{

constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kVersionMadeBy = 0x0B17;
// The local UT extra is 2 tag bytes, a 2-byte size, a flags byte and three 4-byte times: 2+2+1+12
// = 17. The central one keeps only the modification time: 2+2+1+4 = 9.
constexpr unsigned kLocalExtraSize = 17;
constexpr unsigned kCentralExtraSize = 9;
constexpr std::uint64_t kMax32 = 0xFFFFFFFFull;
constexpr std::size_t kMaxEntries = 0xFFFF;  // the end record counts entries in 16 bits
// The descriptor holds a signature, the CRC and both sizes, at 4 bytes each.
constexpr std::uint64_t kDescriptorSize = 16;
// These are the same bits __OpenFdSource builds for a folder: 0x40000000, owner read, write and
// execute, and ZIP_ATTR_DIRECTORY.
constexpr std::uint32_t kFolderAttributes = 0x41C00010u;
// This matches the level-8 bit that __Add sets in the flags before the encoder runs.
constexpr int kDeflateLevel = 8;

// Extensions of data that is compressed already: stored as is.
const wchar_t* const kStoredExtensions[] = {L".z",   L".zip", L".zoo", L".arc",
                                            L".lzh", L".arj", L".gz",  L".tgz"};

// Only the ASCII letters of `a` are lowercased, so `b` must be given in lowercase, as every
// kStoredExtensions entry is.
bool EqualsIgnoreCase(const std::wstring& a, const wchar_t* b)
{
    const std::size_t n = std::wcslen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; i++)
    {
        wchar_t c = a[i];
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
        if (c != b[i])
            return false;
    }
    return true;
}

bool IsStoredName(const std::wstring& name)
{
    // The extension is taken from the last '.' only when no '/' follows it. For example, "a.zip/b"
    // has none, and "dir/x.GZ" has ".GZ", which matches ".gz".
    const std::wstring::size_type dot = name.find_last_of(L'.');
    if (dot == std::wstring::npos || name.find(L'/', dot) != std::wstring::npos)
        return false;
    const std::wstring ext = name.substr(dot);
    for (const wchar_t* e : kStoredExtensions)
    {
        if (EqualsIgnoreCase(ext, e))
            return true;
    }
    return false;
}

void FillRandom(unsigned char* buf, std::size_t n)
{
    // Short reads are collected in a loop, and an interrupted call is retried; the loop stops at
    // the first error or empty result.
    std::size_t got = 0;
    while (got < n)
    {
        const ssize_t r = ::getrandom(buf + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    // getrandom() does not fail for small requests once the pool is ready; if it ever did, the
    // remaining header bytes stay as they were, which only weakens the header, not the archive.
}

std::int64_t ToUnix(const struct timespec& ts)
{
    // Only whole seconds are kept, because the UT field and the DOS fields hold no finer time.
    return static_cast<std::int64_t>(ts.tv_sec);
}

}  // namespace

// ---- Source -------------------------------------------------------------------------------------

ZipSource::~ZipSource()
{
    if (ownsFd && fd >= 0)
        ::close(fd);
}

unsigned ZipSource::Read(unsigned char* buf, unsigned n)
{
    // Each byte read is fed into the running CRC and byte count, which __Add takes as the entry's
    // CRC and uncompressed size. It returns 0 at the end and also on a read error; readFailed
    // tells the two apart.
    std::size_t got = 0;
    if (kind == kMemory)
    {
        // The copy is clamped to what is left of the block: with 10 bytes left, a request for
        // 16384 copies 10, and once pos reaches memLength it copies 0.
        got = static_cast<std::size_t>(std::min<std::uint64_t>(n, memLength - pos));
        std::memcpy(buf, mem + pos, got);
        pos += got;
    }
    else if (kind == kFd)
    {
        for (;;)
        {
            // A seekable source is read at pos with pread, which leaves the descriptor's own
            // position alone; a pipe is read in order.
            const ssize_t r = canSeek ? ::pread(fd, buf, n, static_cast<off_t>(pos)) : ::read(fd, buf, n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
            {
                readFailed = true;
                return 0;
            }
            got = static_cast<std::size_t>(r);
            break;
        }
        pos += got;
    }
    if (got != 0)
        crc = static_cast<std::uint32_t>(QMCRC32(buf, got, crc));
    bytesRead += got;
    return static_cast<unsigned>(got);
}

// ---- Encoder bridge -----------------------------------------------------------------------------

class CZipWriter::EncoderStream : public IDeflateStream
{
public:
    // Lets the deflate encoder pull raw bytes from the source and push compressed bytes through
    // __Write, so encipherment and the data limit apply to them just as to stored data.
    EncoderStream(CZipWriter& writer, ZipSource& source) : writer_(writer), source_(source) {}
    unsigned ReadInput(unsigned char* buf, unsigned n) override { return source_.Read(buf, n); }
    bool WriteOutput(const unsigned char* buf, unsigned n) override
    {
        if (!writer_.__Write(buf, n))
            return false;
        written += n;
        return true;
    }
    std::uint64_t written = 0;

private:
    CZipWriter& writer_;
    ZipSource& source_;
};

// ---- Writer -------------------------------------------------------------------------------------

CZipWriter::CZipWriter() = default;

CZipWriter::~CZipWriter()
{
    // Only what the writer itself obtained is released: the block it mapped and a descriptor it
    // opened. Close clears both first, so nothing is released twice.
    if (mapped_ && mem_ != nullptr)
        ::munmap(mem_, static_cast<std::size_t>(capacity_));
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
}

unsigned long CZipWriter::CreatePath(const wchar_t* path, const char* password)
{
    // The archive starts at offset 0 of a file truncated on open, and the writer owns that
    // descriptor.
    const int fd = OpenWidePath(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return ZR_NOFILE;
    fd_ = fd;
    ownsFd_ = true;
    return __Created(true, 0, password);
}

unsigned long CZipWriter::CreateMemory(void* buffer, unsigned capacity, const char* password)
{
    if (capacity == 0)
        return ZR_MEMSIZE;
    // With no buffer, the writer maps its own private block of `capacity` bytes, which Close or
    // the destructor unmaps; a caller's block stays the caller's.
    if (buffer == nullptr)
    {
        void* m = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return ZR_NOALLOC;
        mem_ = static_cast<unsigned char*>(m);
        mapped_ = true;
    }
    else
    {
        mem_ = static_cast<unsigned char*>(buffer);
    }
    capacity_ = capacity;
    return __Created(true, 0, password);
}

unsigned long CZipWriter::CreateFd(int fd, const char* password)
{
    if (fd < 0)
        return ZR_ARGS;
    // The descriptor's current offset is where the archive starts. ESPIPE marks a pipe or socket,
    // which can only be written in order.
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0 && errno != ESPIPE)
        return ZR_NOFILE;  // not an open descriptor at all
    fd_ = fd;
    ownsFd_ = false;
    struct stat st;
    // The size is kept only for a regular file; __Abandon never cuts the file below it, so bytes
    // that were there before the archive stay.
    if (pos >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        keepSize_ = static_cast<std::uint64_t>(st.st_size);
    return __Created(pos >= 0, pos >= 0 ? static_cast<std::uint64_t>(pos) : 0, password);
}

unsigned long CZipWriter::__Created(bool canSeek, std::uint64_t start, const char* password)
{
    // Every offset in headers and in the directory adds start_, so offsets count from the file's
    // beginning. For example, an archive appended at 4096 gives its first entry the local offset
    // 4096.
    canSeek_ = canSeek;
    start_ = start;
    // An empty password means none: entries are stored in the clear.
    hasPassword_ = password != nullptr && *password != 0;
    if (hasPassword_)
        password_ = password;
    return ZR_OK;
}

bool CZipWriter::__Write(const void* data, std::size_t n)
{
    if (n == 0)
        return true;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // A write reaching past dataLimit_ fails whole and sets dataLimitHit_, so __Add can report
    // ZR_WRITE instead of a device error.
    if (start_ + written_ + n > dataLimit_)
    {
        dataLimitHit_ = true;
        return false;
    }
    // For example, with capacity_ 100 and written_ 90, a 10-byte write makes 100 >= 100 and fails,
    // so at most 99 bytes are used.
    if (mem_ != nullptr && written_ + n >= capacity_)
    {
        // One byte of the block always stays free, so a full block reads as "too small".
        sticky_ = ZR_MEMSIZE;
        return false;
    }
    while (n > 0)
    {
        std::size_t chunk = n;
        const unsigned char* out = p;
        // The cipher's state advances with each byte, so data is enciphered once and in order.
        // This happens in kBufferSize pieces through scratch_, which must exist whenever
        // enciphering_ is set.
        if (enciphering_)
        {
            chunk = std::min<std::size_t>(n, kBufferSize);
            cipher_.Encrypt(p, scratch_.get(), chunk);
            out = scratch_.get();
        }
        if (mem_ != nullptr)
        {
            std::memcpy(mem_ + written_, out, chunk);
        }
        else
        {
            std::size_t done = 0;
            while (done < chunk)
            {
                // A seekable target is written at absolute offsets, leaving the descriptor's
                // position to __SyncFdPosition. A result of 0 counts as failure so the loop cannot
                // spin forever.
                const ssize_t w = canSeek_ ? ::pwrite(fd_, out + done, chunk - done,
                                                      static_cast<off_t>(start_ + written_ + done))
                                           : ::write(fd_, out + done, chunk - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += static_cast<std::size_t>(w);
            }
        }
        written_ += chunk;
        p += chunk;
        n -= chunk;
    }
    return true;
}

bool CZipWriter::__WriteAt(std::uint64_t pos, const void* data, std::size_t n)
{
    // Overwrites bytes already written, at `pos` counted from the archive start. Only a seekable
    // output allows this; otherwise ZR_SEEK goes to sticky_ and every later Add gives ZR_FAILED.
    if (!canSeek_)
    {
        sticky_ = ZR_SEEK;
        return false;
    }
    if (mem_ != nullptr)
    {
        if (pos >= capacity_ || pos + n > capacity_)
        {
            sticky_ = ZR_MEMSIZE;
            return false;
        }
        std::memcpy(mem_ + pos, data, n);
        return true;
    }
    const unsigned char* p = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < n)
    {
        const ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(start_ + pos + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<std::size_t>(w);
    }
    return true;
}

void CZipWriter::__SyncFdPosition()
{
    // Writes go to absolute offsets; leave the descriptor where the archive now ends, as a caller
    // that keeps writing to it would expect.
    if (fd_ >= 0 && canSeek_)
        ::lseek(fd_, static_cast<off_t>(start_ + written_), SEEK_SET);
}

void CZipWriter::__Abandon(std::uint64_t entryStart)
{
    // The entry is undone only when the output can seek and the entry wrote something at or after
    // its header start.
    if (canSeek_ && entryStart >= start_ && entryStart - start_ < written_)
    {
        // The next entry or the central directory goes where this one began; a file is cut there
        // too, so that no stale tail hides the end record from readers that look for it at the end.
        written_ = entryStart - start_;
        struct stat st;
        // The cut never goes below keepSize_, the size a caller's regular file had before the
        // archive was written into it.
        const std::uint64_t cut = std::max(keepSize_, entryStart);
        if (mem_ == nullptr && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > cut)
        {
            // The call is retried only when interrupted; any other failure leaves the file's
            // length as it is, while written_ is already rewound.
            while (::ftruncate(fd_, static_cast<off_t>(cut)) != 0 && errno == EINTR)
            {
            }
        }
    }
    // A pipe keeps what went out: those bytes stay in the stream, and no central record names them.
    __SyncFdPosition();
}

void CZipWriter::__StampNow(ZipSource& src)
{
    // An entry with no file behind it gets the current time for all three stamps, and DOS fields
    // in local time.
    const std::time_t now = std::time(nullptr);
    src.accessTime = src.writeTime = src.creationTime = static_cast<std::int64_t>(now);
    UnixToDos(now, src.dosDate, src.dosTime);
}

unsigned long CZipWriter::__Precheck(const wchar_t* name) const
{
    // The order matters: an earlier failure reports ZR_FAILED and a finished archive ZR_ENDED,
    // both before the name is looked at.
    if (sticky_ != 0)
        return ZR_FAILED;
    if (finished_)
        return ZR_ENDED;
    if (name == nullptr || *name == 0)
        return ZR_ARGS;
    return ZR_OK;
}

unsigned long CZipWriter::AddPath(const wchar_t* name, const wchar_t* sourcePath)
{
    unsigned long rc = __Precheck(name);
    if (rc != ZR_OK)
        return rc;
    const int fd = OpenWidePath(sourcePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ZR_NOFILE;
    // The source descriptor belongs to src, whose destructor closes it on every return below.
    ZipSource src;
    src.fd = fd;
    src.ownsFd = true;
    rc = __OpenFdSource(src, 0);
    if (rc != ZR_OK)
        return rc;
    return __Add(name, src, false);
}

unsigned long CZipWriter::AddFd(const wchar_t* name, int fd, unsigned length)
{
    // For a seekable descriptor, `length` is ignored and the file's own size is used; it only
    // gives a pipe's expected size, with 0 meaning unknown.
    unsigned long rc = __Precheck(name);
    if (rc != ZR_OK)
        return rc;
    if (fd < 0)
        return ZR_ARGS;
    ZipSource src;
    src.fd = fd;
    src.ownsFd = false;
    rc = __OpenFdSource(src, length);
    if (rc != ZR_OK)
        return rc;
    return __Add(name, src, false);
}

unsigned long CZipWriter::__OpenFdSource(ZipSource& src, unsigned length)
{
    src.kind = ZipSource::kFd;
    if (::lseek(src.fd, 0, SEEK_CUR) < 0)
    {
        if (errno != ESPIPE)
            return ZR_NOFILE;
        // A pipe or socket: read to its end; its size is what the caller says, if anything.
        src.canSeek = false;
        src.hasExpectedSize = length != 0;
        src.expectedSize = length;
        src.externalAttributes = 0x80000000u;
        __StampNow(src);
        return ZR_OK;
    }
    struct stat st;
    if (::fstat(src.fd, &st) != 0)
        return ZR_NOFILE;
    src.canSeek = true;
    // Reading starts at offset 0 whatever the descriptor's position, because Read uses pread at
    // pos.
    src.pos = 0;
    // Only a regular file's size is announced ahead; any other seekable source is measured as it
    // is read.
    src.hasExpectedSize = S_ISREG(st.st_mode);
    src.expectedSize = static_cast<std::uint64_t>(st.st_size);
    // Read-only means the owner has no write bit. The upper 16 bits carry a Unix mode: the file
    // type and the owner's read, write and execute bits.
    const bool readOnly = (st.st_mode & S_IWUSR) == 0;
    const bool dir = S_ISDIR(st.st_mode);
    std::uint32_t attrs = dir ? ZIP_ATTR_DIRECTORY : ZIP_ATTR_ARCHIVE;
    if (readOnly)
        attrs |= ZIP_ATTR_READONLY;
    attrs |= dir ? 0x40000000u : 0x80000000u;
    attrs |= 0x01000000u;  // owner read
    if (!readOnly)
        attrs |= 0x00800000u;  // owner write
    if (st.st_mode & S_IXUSR)
        attrs |= 0x00400000u;  // owner execute
    src.externalAttributes = attrs;
    src.accessTime = ToUnix(st.st_atim);
    src.writeTime = ToUnix(st.st_mtim);
    src.creationTime = src.writeTime;
    struct statx sx;
    // The birth time is used when the file system reports one; otherwise the creation time stays
    // the modification time.
    if (::statx(src.fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) != 0)
        src.creationTime = static_cast<std::int64_t>(sx.stx_btime.tv_sec);
    UnixToDos(st.st_mtim.tv_sec, src.dosDate, src.dosTime);
    return ZR_OK;
}

unsigned long CZipWriter::AddMemory(const wchar_t* name, const void* buffer, unsigned length)
{
    unsigned long rc = __Precheck(name);
    if (rc != ZR_OK)
        return rc;
    if (buffer == nullptr || length == 0)
        return ZR_ARGS;
    ZipSource src;
    src.kind = ZipSource::kMemory;
    src.mem = static_cast<const unsigned char*>(buffer);
    src.memLength = length;
    src.canSeek = true;
    src.hasExpectedSize = true;
    src.expectedSize = length;
    src.externalAttributes = 0x80000000u;
    __StampNow(src);
    return __Add(name, src, false);
}

unsigned long CZipWriter::AddFolder(const wchar_t* name)
{
    unsigned long rc = __Precheck(name);
    if (rc != ZR_OK)
        return rc;
    // A folder has no data and is always stored and never enciphered; __Add adds its trailing '/'.
    ZipSource src;
    src.kind = ZipSource::kNone;
    src.hasExpectedSize = true;
    src.expectedSize = 0;
    src.externalAttributes = kFolderAttributes;
    __StampNow(src);
    return __Add(name, src, true);
}

unsigned long CZipWriter::__Add(const wchar_t* wideName, ZipSource& src, bool folder)
{
    // Name: '/' separators, a folder ends in '/', UTF-8 with the language flag when not ASCII. A name
    // that does not fit is refused, never cut into a different one.
    std::wstring name(wideName);
    // ZIP_MAX_NAME counts the terminating 0, so 259 characters is the longest name accepted.
    if (name.size() >= ZIP_MAX_NAME)
        return ZR_ARGS;
    std::replace(name.begin(), name.end(), L'\\', L'/');
    // Calling name.back() is valid because __Precheck has already refused an empty name.
    if (folder && name.back() != L'/')
        name.push_back(L'/');
    CentralEntry ce;
    // This conversion fails for any character that is not a Unicode scalar value, so such a name
    // is refused before anything is written.
    if (!WideToUtf8(name.data(), name.size(), ce.name))
        return ZR_ARGS;
    const bool ascii = std::all_of(ce.name.begin(), ce.name.end(), [](char c) { return (c & 0x80) == 0; });

    // This is checked before anything is written and kept in sticky_. The archive takes no more
    // entries but can still be finished with the 65535 it has.
    if (entries_.size() >= kMaxEntries)
    {
        sticky_ = ZR_WRITE;
        return sticky_;
    }

    // Method 0 stores and 8 deflates. Folders and names ending in an already-compressed extension
    // are stored.
    ce.method = (folder || IsStoredName(name)) ? 0 : 8;
    const bool encrypted = hasPassword_ && !folder;
    const unsigned headerLen = encrypted ? kEncryptionHeaderSize : 0;
    // Every entry starts with the descriptor flag because its CRC is unknown until the data is
    // written; a seekable, unenciphered entry clears it later.
    ce.flags = kFlagDescriptor;
    if (encrypted)
        ce.flags |= kFlagEncrypted;
    if (ce.method == 8)
        ce.flags |= 2;  // the encoder's level-8 bit, known before the header is written
    if (!ascii)
        ce.flags |= kFlagUtf8;
    ce.dosTime = src.dosTime;
    ce.dosDate = src.dosDate;
    ce.externalAttributes = src.externalAttributes;
    ce.writeTime = src.writeTime;

    // Because offsets count from the file's start, an archive written after existing data uses up
    // the 32-bit range sooner.
    const std::uint64_t localOffset = start_ + written_;
    if (localOffset > kMax32)
    {
        sticky_ = ZR_WRITE;  // no zip64: the offset would not fit its field
        return sticky_;
    }
    ce.localOffset = static_cast<std::uint32_t>(localOffset);

    // Local header, with sizes when they are known now.
    std::uint32_t headerCompressed = 0;
    std::uint32_t headerUncompressed = 0xFFFFFFFFu;
    if (src.hasExpectedSize)
    {
        // A known size that cannot fit the 32-bit fields, counting the encryption header, stops
        // the whole archive through sticky_.
        if (src.expectedSize + headerLen > kMax32)
        {
            sticky_ = ZR_WRITE;
            return sticky_;
        }
        headerUncompressed = static_cast<std::uint32_t>(src.expectedSize);
        // A stored entry's compressed size is its data plus the encryption header. A deflated one
        // is unknown until compressed, so 0 goes out first.
        if (ce.method == 0)
            headerCompressed = static_cast<std::uint32_t>(src.expectedSize + headerLen);
    }
    // The buffer holds the fixed header, the name and the 17-byte UT extra. buildLocal fills it
    // twice: first with placeholders, then with the final values.
    std::vector<unsigned char> local(kLocalHeaderSize + ce.name.size() + kLocalExtraSize);
    auto buildLocal = [&](std::uint16_t flags, std::uint32_t crc, std::uint32_t csize, std::uint32_t usize)
    {
        unsigned char* p = local.data();
        p = Put32(p, kSigLocal);
        p = Put16(p, kVersionNeeded);
        p = Put16(p, flags);
        p = Put16(p, ce.method);
        p = Put16(p, ce.dosTime);
        p = Put16(p, ce.dosDate);
        p = Put32(p, crc);
        p = Put32(p, csize);
        p = Put32(p, usize);
        p = Put16(p, static_cast<std::uint16_t>(ce.name.size()));
        p = Put16(p, kLocalExtraSize);
        std::memcpy(p, ce.name.data(), ce.name.size());
        p += ce.name.size();
        *p++ = 'U';
        *p++ = 'T';
        // The UT data is the flags byte 7, for all three times, followed by the modification,
        // access and creation times in 32-bit Unix seconds: 1 + 12 = 13 bytes.
        p = Put16(p, 13);
        *p++ = 7;
        p = Put32(p, static_cast<std::uint32_t>(src.writeTime));
        p = Put32(p, static_cast<std::uint32_t>(src.accessTime));
        Put32(p, static_cast<std::uint32_t>(src.creationTime));
    };
    if (ce.method == 0 && src.hasExpectedSize)
    {
        // A stored entry's bytes are known before any is written: one that would
        // take the archive past what its 32-bit offsets can reach is refused now,
        // while the archive can still be closed with the entries it has.
        const std::uint64_t end = localOffset + local.size() + headerLen + src.expectedSize + kDescriptorSize;
        // sticky_ stays clear here because nothing of this entry has been written, so later
        // entries and Close still work.
        if (end > kMax32)
            return ZR_WRITE;
    }
    // From here on a failure gives back what the entry wrote, where the output allows it.
    auto failed = [&](unsigned long rc)
    {
        // Plain, unlimited writing is restored before rewinding, because the next entry and the
        // central directory need it.
        enciphering_ = false;
        dataLimit_ = UINT64_MAX;
        dataLimitHit_ = false;
        __Abandon(localOffset);
        return rc;
    };
    // The header goes out with CRC 0 and the provisional sizes, which are corrected below or
    // carried by a descriptor.
    buildLocal(ce.flags, 0, headerCompressed, headerUncompressed);
    if (!__Write(local.data(), local.size()))
        return failed(__Failed(ZR_WRITE));

    // dataStart lies before the encryption header, so the compressed size below includes its
    // bytes.
    const std::uint64_t dataStart = written_;
    if (encrypted)
    {
        if (!scratch_)
            scratch_.reset(new (std::nothrow) unsigned char[kBufferSize]);
        if (!scratch_)
            return failed(ZR_NOALLOC);
        // Each entry's cipher starts over from the password.
        cipher_.Init(password_.c_str());
        enciphering_ = true;
    }

    // Encryption header and data, enciphered on the way out when the archive has a password. The
    // header's random bytes come from the kernel, not from a predictable generator.
    bool ok = true;
    const char* encoderFailure = nullptr;
    // The data, whatever its source announced, ends where its descriptor and the central directory
    // still have offsets that fit 32 bits. A source of unknown length is only measured on the way.
    dataLimit_ = kMax32 - kDescriptorSize;
    if (encrypted)
    {
        unsigned char header[kEncryptionHeaderSize];
        // All but the last byte are random. The last is the high byte of the DOS time, the check
        // byte for an entry with a descriptor, whose CRC is unknown when this header is written.
        FillRandom(header, kEncryptionHeaderSize - 1);
        header[kEncryptionHeaderSize - 1] = static_cast<unsigned char>(ce.dosTime >> 8);
        ok = __Write(header, sizeof header);
    }
    if (ok && !folder)
    {
        if (ce.method == 0)
        {
            if (!copyBuffer_)
                copyBuffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
            if (!copyBuffer_)
                return failed(ZR_NOALLOC);
            for (;;)
            {
                // Read returns 0 both at the end and on a read error; the readFailed check below
                // tells them apart.
                const unsigned n = src.Read(copyBuffer_.get(), kBufferSize);
                if (n == 0)
                    break;
                if (!__Write(copyBuffer_.get(), n))
                {
                    ok = false;
                    break;
                }
            }
        }
        else
        {
            if (!encoder_)
                encoder_.reset(new (std::nothrow) CDeflateEncoder());
            if (!outBuffer_)
                outBuffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
            if (!encoder_ || !outBuffer_)
                return failed(ZR_NOALLOC);
            // The encoder reads through the stream until the source ends, and every compressed
            // byte passes through __Write.
            EncoderStream stream(*this, src);
            encoder_->Attach(&stream, outBuffer_.get(), kBufferSize, &ce.flags);
            if (encoder_->Init(kDeflateLevel))
                encoder_->Compress();
            encoderFailure = encoder_->Failure();
            // Output failure covers any write refused by __Write, including the data limit; an
            // encoder failure is reported separately as ZR_FLATE.
            ok = !encoder_->OutputFailed();
        }
    }
    enciphering_ = false;
    dataLimit_ = UINT64_MAX;
    if (!ok)
        return failed(dataLimitHit_ ? ZR_WRITE : __Failed(ZR_WRITE));
    if (encoderFailure != nullptr)
        return failed(ZR_FLATE);
    if (src.readFailed)
        return failed(ZR_READ);  // a source that failed half-way must not pass for a complete entry

    const std::uint64_t compressed = written_ - dataStart;
    // Neither size may overflow its 32-bit field. Such an overflow ends the archive through
    // sticky_ rather than only this entry.
    if (compressed > kMax32 || src.bytesRead > kMax32)
    {
        sticky_ = ZR_WRITE;
        return failed(sticky_);
    }
    ce.crc = src.crc;
    ce.compressedSize = static_cast<std::uint32_t>(compressed);
    ce.uncompressedSize = static_cast<std::uint32_t>(src.bytesRead);

    // Rewriting the header needs a seekable output. An enciphered entry keeps its descriptor
    // because its check byte was taken from the time, which is the rule only while the descriptor
    // flag is set.
    if (canSeek_ && !encrypted)
    {
        ce.flags = static_cast<std::uint16_t>(ce.flags & ~kFlagDescriptor);
        buildLocal(ce.flags, ce.crc, ce.compressedSize, ce.uncompressedSize);
        // Only the fixed part is rewritten, because the name and extra are unchanged.
        if (!__WriteAt(localOffset - start_, local.data(), kLocalHeaderSize))
            return failed(__Failed(ZR_WRITE));
    }
    else if (ce.method == 0 && headerCompressed != ce.compressedSize)
    {
        // A stored entry announced a size in its header that the data did not keep to.
        return failed(ZR_NOCHANGE);
    }
    else
    {
        // Signature, CRC and both sizes make 16 bytes, the room kDescriptorSize kept below the
        // data limit.
        unsigned char d[16];
        unsigned char* p = Put32(d, kSigDescriptor);
        p = Put32(p, ce.crc);
        p = Put32(p, ce.compressedSize);
        Put32(p, ce.uncompressedSize);
        if (!__Write(d, sizeof d))
            return failed(__Failed(ZR_WRITE));
    }
    __SyncFdPosition();
    if (sticky_ != 0)
        return sticky_;
    // Only an entry written to the end gets a central record; a failed one leaves none.
    entries_.push_back(std::move(ce));
    return ZR_OK;
}

unsigned long CZipWriter::__Finish()
{
    // The archive is finished only once; later calls, from GetMemory or Close, return the first
    // result.
    if (finished_)
        return finishResult_;
    finished_ = true;
    unsigned long rc = ZR_OK;
    // The directory starts right after the last complete entry, where __Abandon may have rewound
    // written_.
    const std::uint64_t cdOffset = start_ + written_;
    for (const CentralEntry& e : entries_)
    {
        std::vector<unsigned char> rec(kCentralHeaderSize + e.name.size() + kCentralExtraSize);
        unsigned char* p = rec.data();
        p = Put32(p, kSigCentral);
        p = Put16(p, kVersionMadeBy);
        p = Put16(p, kVersionNeeded);
        p = Put16(p, e.flags);
        p = Put16(p, e.method);
        p = Put16(p, e.dosTime);
        p = Put16(p, e.dosDate);
        p = Put32(p, e.crc);
        p = Put32(p, e.compressedSize);
        p = Put32(p, e.uncompressedSize);
        p = Put16(p, static_cast<std::uint16_t>(e.name.size()));
        p = Put16(p, kCentralExtraSize);
        p = Put16(p, 0);  // comment
        p = Put16(p, 0);  // disk
        p = Put16(p, 0);  // internal attributes
        p = Put32(p, e.externalAttributes);
        p = Put32(p, e.localOffset);
        std::memcpy(p, e.name.data(), e.name.size());
        p += e.name.size();
        *p++ = 'U';
        *p++ = 'T';
        // The central UT data is the flags byte followed only by the modification time: 5 bytes.
        p = Put16(p, 5);
        *p++ = 7;
        Put32(p, static_cast<std::uint32_t>(e.writeTime));
        if (!__Write(rec.data(), rec.size()))
        {
            rc = ZR_WRITE;
            break;
        }
    }
    // A failed record leaves a partial directory with no end record, reported as ZR_WRITE.
    const std::uint64_t cdSize = start_ + written_ - cdOffset;
    if (rc == ZR_OK && (cdOffset > kMax32 || cdSize > kMax32))
        rc = ZR_WRITE;  // no zip64
    if (rc == ZR_OK)
    {
        unsigned char end[kEndRecordSize];
        unsigned char* p = Put32(end, kSigEnd);
        p = Put16(p, 0);
        p = Put16(p, 0);
        // Entries on this disk and in total both fit in 16 bits because __Add stops at
        // kMaxEntries.
        p = Put16(p, static_cast<std::uint16_t>(entries_.size()));
        p = Put16(p, static_cast<std::uint16_t>(entries_.size()));
        p = Put32(p, static_cast<std::uint32_t>(cdSize));
        p = Put32(p, static_cast<std::uint32_t>(cdOffset));
        Put16(p, 0);
        if (!__Write(end, sizeof end))
            rc = ZR_WRITE;
    }
    __SyncFdPosition();
    finishResult_ = rc;
    return rc;
}

unsigned long CZipWriter::GetMemory(void** buffer, unsigned long* length)
{
    // The archive is finished even for file output, which then gives ZR_NOTMMAP. A mapped block
    // stays valid until Close or the destructor unmaps it; `length` is the archive size in bytes.
    const unsigned long rc = __Finish();
    if (mem_ == nullptr)
        return ZR_NOTMMAP;
    if (buffer != nullptr)
        *buffer = mem_;
    if (length != nullptr)
        *length = static_cast<unsigned long>(written_);
    return rc;
}

unsigned long CZipWriter::Close()
{
    // Finishes, then releases a mapped block and an owned descriptor; a caller's descriptor stays
    // open, at the archive's end when it can seek.
    const unsigned long rc = __Finish();
    if (mapped_ && mem_ != nullptr)
        ::munmap(mem_, static_cast<std::size_t>(capacity_));
    mapped_ = false;
    mem_ = nullptr;
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
    ownsFd_ = false;
    fd_ = -1;
    return rc;
}

}  // namespace Zip
}  // namespace Sorbel
