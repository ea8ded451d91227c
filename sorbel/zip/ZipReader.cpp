#include "sorbel/zip/ZipReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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

// The end record lies at most this far before the end of the zip data (its comment is at most
// 0xFFFF bytes long).
constexpr std::uint64_t kEndSearchSpan = 0xFFFF;

std::uint32_t AttributesOf(std::uint16_t versionMadeBy, std::uint32_t external)
{
    const unsigned host = versionMadeBy >> 8;
    // Hosts that keep DOS attribute bits in the low byte.
    if (host == 0 || host == 7 || host == 11 || host == 14)
        return external & (ZIP_ATTR_READONLY | ZIP_ATTR_HIDDEN | ZIP_ATTR_SYSTEM | ZIP_ATTR_DIRECTORY |
                           ZIP_ATTR_ARCHIVE);
    std::uint32_t a = ZIP_ATTR_ARCHIVE;
    if (external & 0x40000000u)
        a |= ZIP_ATTR_DIRECTORY;
    if ((external & 0x00800000u) == 0)
        a |= ZIP_ATTR_READONLY;
    return a;
}

// Applies the first "UT" block of an extra field to the entry's times.
void ApplyUnixTimes(const std::string& extra, ZIPENTRY& e)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(extra.data());
    const std::size_t n = extra.size();
    std::size_t pos = 0;
    while (pos + 4 <= n)
    {
        const unsigned size = p[pos + 2];
        if (p[pos] == 'U' && p[pos + 1] == 'T')
        {
            std::size_t at = pos + 4;
            if (at >= n)
                return;
            const unsigned flags = p[at++];
            FILETIME* slots[3] = {&e.writeTime, &e.accessTime, &e.creationTime};
            for (unsigned bit = 0; bit < 3; bit++)
            {
                if ((flags & (1u << bit)) == 0)
                    continue;
                if (at + 4 > n)
                    return;
                *slots[bit] = UnixToFileTime(static_cast<std::int32_t>(Get32(p + at)));
                at += 4;
            }
            return;
        }
        pos += 4 + size;
    }
}

// Creates the entry's new file with `create` in the target's folder, whose handle it leaves in
// `dirFd`; -1 with errno when that fails. A kept folder that fails is opened again by its path (it
// may have been removed since) unless `notTheFolder` says the error is not the folder's. When the
// descriptors run out, every reader's kept folders but this one and those in use are given back
// first.
template <typename Create, typename NotTheFolder>
int CreateInFolder(CFolderHandles& folders, const TargetPath& target, int& dirFd, Create create,
                   NotTheFolder notTheFolder)
{
    int fd = -1;
    for (const bool fresh : {false, true})
    {
        dirFd = folders.Open(target, fresh);
        if (dirFd < 0)
            return -1;
        fd = create(dirFd);
        if (fd < 0 && OutOfDescriptors(errno))
        {
            folders.ReleaseAllBut(dirFd);
            fd = create(dirFd);
        }
        if (fd >= 0 || notTheFolder(errno))
            break;
    }
    return fd;
}

}  // namespace

CZipReader::CZipReader() = default;

CZipReader::~CZipReader()
{
    __CloseEntry();
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
}

unsigned long CZipReader::OpenPath(const wchar_t* path, const char* password, CZipFileTail* tail)
{
    const int fd = OpenWidePath(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ZR_NOFILE;
    fd_ = fd;
    ownsFd_ = true;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return ZR_NOFILE;
    sourceSize_ = static_cast<std::uint64_t>(st.st_size);
    start_ = 0;
    return __Open(password, tail);
}

unsigned long CZipReader::OpenMemory(const void* buffer, unsigned length, const char* password,
                                     CZipFileTail* tail)
{
    if (buffer == nullptr)
        return ZR_ARGS;
    mem_ = static_cast<const unsigned char*>(buffer);
    sourceSize_ = length;
    start_ = 0;
    return __Open(password, tail);
}

unsigned long CZipReader::OpenFd(int fd, const char* password, CZipFileTail* tail)
{
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0)
        return errno == ESPIPE ? ZR_SEEK : ZR_NOFILE;
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ::lseek(fd, pos, SEEK_SET);
    if (end < pos)
        return ZR_NOFILE;
    fd_ = fd;
    ownsFd_ = false;
    sourceSize_ = static_cast<std::uint64_t>(end);
    start_ = static_cast<std::uint64_t>(pos);
    return __Open(password, tail);
}

unsigned long CZipReader::__Open(const char* password, CZipFileTail* tail)
{
    hasPassword_ = password != nullptr;
    if (hasPassword_)
        password_ = password;
    if (!GetCurrentDir(baseDir_))
        baseDir_ = L"./";

    // E: where the zip data ends, counted from the archive's start.
    std::uint64_t end = sourceSize_ - start_;
    if (tail != nullptr)
    {
        const int n = tail->GetTailSize();
        void* tb = tail->GetTailBuffer();
        if (n < 0 || static_cast<std::uint64_t>(n) > sourceSize_ || (n > 0 && tb == nullptr))
            return ZR_NOFILE;
        if (n > 0 &&
            !__ReadExact(sourceSize_ - static_cast<std::uint64_t>(n), tb, static_cast<std::size_t>(n)))
            return ZR_NOFILE;
        const std::int64_t zipEnd = tail->GetZipEnd();
        if (zipEnd < 0 || static_cast<std::uint64_t>(zipEnd) > end)
            return ZR_NOFILE;
        end = static_cast<std::uint64_t>(zipEnd);
    }

    // The end record nearest to E wins.
    const std::uint64_t span = std::min(kEndSearchSpan, end);
    std::vector<unsigned char> tailBytes(static_cast<std::size_t>(span));
    if (span < 4 || !__ReadExact(start_ + end - span, tailBytes.data(), tailBytes.size()))
        return ZR_NOFILE;
    std::int64_t found = -1;
    for (std::int64_t i = static_cast<std::int64_t>(span) - 4; i >= 0; i--)
    {
        const unsigned char* q = tailBytes.data() + i;
        if (q[0] == 0x50 && q[1] == 0x4B && q[2] == 0x05 && q[3] == 0x06 &&
            static_cast<std::uint64_t>(i) + kEndRecordSize <= span)
        {
            found = i;
            break;
        }
    }
    if (found < 0)
        return ZR_NOFILE;
    const unsigned char* r = tailBytes.data() + found;
    const std::uint64_t recordPos =
        end - span + static_cast<std::uint64_t>(found);  // from the archive's start
    const std::uint16_t disk = Get16(r + 4);
    const std::uint16_t cdDisk = Get16(r + 6);
    const std::uint16_t entriesHere = Get16(r + 8);
    const std::uint16_t entriesTotal = Get16(r + 10);
    const std::uint64_t cdSize = Get32(r + 12);
    const std::uint64_t cdOffset = Get32(r + 16);
    // Offsets are recorded either from the archive's start or from the start of
    // the source (an archive written behind a prefix): both fit below the record.
    if (disk != 0 || cdDisk != 0 || entriesHere != entriesTotal || start_ + recordPos < cdOffset + cdSize)
        return ZR_NOFILE;

    // Data in front of the archive (a self-extractor's stub, say) moves every recorded offset.
    shift_ = static_cast<std::int64_t>(start_ + recordPos) - static_cast<std::int64_t>(cdOffset + cdSize);
    count_ = entriesTotal;
    cdStart_ = static_cast<std::uint64_t>(shift_ + static_cast<std::int64_t>(cdOffset));
    cdEnd_ = cdStart_ + cdSize;
    curIndex_ = -1;
    return ZR_OK;
}

std::size_t CZipReader::__ReadAt(std::uint64_t offset, void* buf, std::size_t n)
{
    if (offset >= sourceSize_)
        return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, sourceSize_ - offset));
    if (mem_ != nullptr)
    {
        std::memcpy(buf, mem_ + offset, n);
        return n;
    }
    std::size_t got = 0;
    while (got < n)
    {
        const ssize_t r =
            ::pread(fd_, static_cast<char*>(buf) + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

bool CZipReader::__ReadCentral(std::uint64_t offset, CentralRecord& rec)
{
    unsigned char h[kCentralHeaderSize];
    if (offset + kCentralHeaderSize > cdEnd_ || !__ReadExact(offset, h, sizeof h) || Get32(h) != kSigCentral)
        return false;
    rec.versionMadeBy = Get16(h + 4);
    rec.flags = Get16(h + 8);
    rec.method = Get16(h + 10);
    rec.dosTime = Get16(h + 12);
    rec.dosDate = Get16(h + 14);
    rec.crc = Get32(h + 16);
    rec.compressedSize = Get32(h + 20);
    rec.uncompressedSize = Get32(h + 24);
    const unsigned nameLen = Get16(h + 28);
    const unsigned extraLen = Get16(h + 30);
    const unsigned commentLen = Get16(h + 32);
    rec.externalAttributes = Get32(h + 38);
    rec.localOffset = Get32(h + 42);
    rec.name.resize(nameLen);
    if (nameLen != 0 && !__ReadExact(offset + kCentralHeaderSize, &rec.name[0], nameLen))
        return false;
    rec.next = offset + kCentralHeaderSize + nameLen + extraLen + commentLen;
    return true;
}

bool CZipReader::__GotoEntry(int index)
{
    if (index < 0 || index >= count_)
        return false;
    if (curIndex_ < 0 || index < curIndex_)
    {
        if (!__ReadCentral(cdStart_, cur_))
        {
            curIndex_ = -1;
            return false;
        }
        curIndex_ = 0;
    }
    while (curIndex_ < index)
    {
        CentralRecord next;
        if (!__ReadCentral(cur_.next, next))
            return false;  // the walk stops at an unreadable record
        cur_ = std::move(next);
        curIndex_++;
    }
    return true;
}

unsigned long CZipReader::__CheckLocal(const CentralRecord& rec, std::uint64_t& dataPos, std::string& extra)
{
    const std::int64_t local = shift_ + static_cast<std::int64_t>(rec.localOffset);
    unsigned char h[kLocalHeaderSize];
    if (local < 0 || !__ReadExact(static_cast<std::uint64_t>(local), h, sizeof h))
        return ZR_CORRUPT;
    const std::uint16_t flags = Get16(h + 6);
    const std::uint16_t method = Get16(h + 8);
    if (Get32(h) != kSigLocal || method != rec.method || (method != 0 && method != 8))
        return ZR_CORRUPT;
    if ((flags & kFlagDescriptor) == 0 && (Get32(h + 14) != rec.crc || Get32(h + 18) != rec.compressedSize ||
                                           Get32(h + 22) != rec.uncompressedSize))
        return ZR_CORRUPT;
    const unsigned nameLen = Get16(h + 26);
    const unsigned extraLen = Get16(h + 28);
    if (nameLen != rec.name.size())
        return ZR_CORRUPT;
    const std::uint64_t extraPos = static_cast<std::uint64_t>(local) + kLocalHeaderSize + nameLen;
    extra.resize(extraLen);
    if (extraLen != 0 && !__ReadExact(extraPos, &extra[0], extraLen))
        return ZR_READ;
    dataPos = extraPos + extraLen;
    return ZR_OK;
}

unsigned long CZipReader::GetItem(int index, ZIPENTRY* entry)
{
    if (entry == nullptr || index < -1 || index >= count_)
        return ZR_ARGS;
    __CloseEntry();
    if (index == -1)
    {
        std::memset(entry, 0, sizeof *entry);
        entry->index = count_;
        return ZR_OK;
    }
    if (index == cachedIndex_)
    {
        *entry = cached_;
        return ZR_OK;
    }
    return __FillEntry(index, entry);
}

unsigned long CZipReader::__FillEntry(int index, ZIPENTRY* entry)
{
    if (!__GotoEntry(index))
        return ZR_CORRUPT;
    std::uint64_t dataPos = 0;
    std::string extra;
    const unsigned long rc = __CheckLocal(cur_, dataPos, extra);
    if (rc != ZR_OK)
        return rc;

    ZIPENTRY e{};
    e.index = index;
    const std::wstring name = CleanName(DecodeName(reinterpret_cast<const unsigned char*>(cur_.name.data()),
                                                   cur_.name.size(), (cur_.flags & kFlagUtf8) != 0));
    // A name that does not fit is refused rather than cut to the name of some other file.
    if (name.size() >= ZIP_MAX_NAME)
        return ZR_CORRUPT;
    std::copy(name.begin(), name.end(), e.name);
    e.name[name.size()] = 0;
    e.attributes = AttributesOf(cur_.versionMadeBy, cur_.externalAttributes);
    e.accessTime = e.creationTime = e.writeTime = DosToFileTime(cur_.dosDate, cur_.dosTime);
    ApplyUnixTimes(extra, e);
    e.compressedSize = static_cast<std::int32_t>(cur_.compressedSize);
    e.uncompressedSize = static_cast<std::int32_t>(cur_.uncompressedSize);
    cached_ = e;
    cachedIndex_ = index;
    *entry = e;
    return ZR_OK;
}

unsigned long CZipReader::FindItem(const wchar_t* name, bool ignoreCase, int* index, ZIPENTRY* entry)
{
    auto notFound = [&]()
    {
        if (index != nullptr)
            *index = -1;
        if (entry != nullptr)
        {
            std::memset(entry, 0, sizeof *entry);
            entry->index = -1;
        }
        return ZR_NOTFOUND;
    };
    if (name == nullptr)
        return notFound();
    const std::wstring wanted(name);
    if (wanted.size() >= ZIP_MAX_NAME)
        return notFound();
    auto fold = [ignoreCase](wchar_t c)
    { return ignoreCase && c >= L'a' && c <= L'z' ? c - L'a' + L'A' : c; };

    const int savedIndex = curIndex_;
    const CentralRecord saved = cur_;
    int found = -1;
    for (int i = 0; i < count_ && found < 0; i++)
    {
        if (!__GotoEntry(i))
            break;
        const std::wstring stored = DecodeName(reinterpret_cast<const unsigned char*>(cur_.name.data()),
                                               cur_.name.size(), (cur_.flags & kFlagUtf8) != 0);
        if (stored.size() == wanted.size() &&
            std::equal(stored.begin(), stored.end(), wanted.begin(),
                       [&](wchar_t a, wchar_t b) { return fold(a) == fold(b); }))
            found = i;
    }
    if (found < 0)
    {
        curIndex_ = savedIndex;
        cur_ = saved;
        return notFound();
    }
    __CloseEntry();
    if (index != nullptr)
        *index = found;
    if (entry != nullptr)
        return GetItem(found, entry);
    return ZR_OK;
}

unsigned long CZipReader::SetBaseDir(const wchar_t* folder)
{
    if (folder == nullptr)
        return ZR_ARGS;
    std::wstring dir(folder);
    std::replace(dir.begin(), dir.end(), L'\\', L'/');
    if (dir.empty() || dir.back() != L'/')
        dir.push_back(L'/');
    baseDir_ = dir;
    return ZR_OK;
}

bool CZipReader::__DataStandsAlone(std::uint64_t local, std::uint64_t dataEnd)
{
    if (!localsRead_)
    {
        // Every entry's local header position, once: the central directory is
        // walked apart from the current-entry walk, which stays where it is.
        localsRead_ = true;
        CentralRecord rec;
        std::uint64_t at = cdStart_;
        for (int i = 0; i < count_ && __ReadCentral(at, rec); i++)
        {
            locals_.push_back(static_cast<std::uint64_t>(shift_ + static_cast<std::int64_t>(rec.localOffset)));
            at = rec.next;
        }
        std::sort(locals_.begin(), locals_.end());
    }
    // An entry's header and data end before the next entry's header (or the
    // central directory) begins, and no other entry starts at the same place:
    // entries that share data would let a small archive expand without bound.
    if (dataEnd > cdStart_)
        return false;
    const auto same = std::equal_range(locals_.begin(), locals_.end(), local);
    if (same.second - same.first > 1)
        return false;
    return same.second == locals_.end() || dataEnd <= *same.second;
}

bool CZipReader::__EnsureBuffer()
{
    if (!buffer_)
        buffer_.reset(new (std::nothrow) unsigned char[kBufferSize]);
    return static_cast<bool>(buffer_);
}

void CZipReader::__CloseEntry()
{
    if (entry_.zInit)
        inflateEnd(&entry_.z);
    entry_.zInit = false;
    entry_.open = false;
    entry_.index = -1;
}

unsigned long CZipReader::__OpenEntry(int index)
{
    __CloseEntry();
    if (!__GotoEntry(index))
        return ZR_CORRUPT;
    std::uint64_t dataPos = 0;
    std::string extra;
    unsigned long rc = __CheckLocal(cur_, dataPos, extra);
    if (rc != ZR_OK)
        return rc;
    if (!__DataStandsAlone(static_cast<std::uint64_t>(shift_ + static_cast<std::int64_t>(cur_.localOffset)),
                           dataPos + cur_.compressedSize))
        return ZR_CORRUPT;

    OpenEntry& e = entry_;
    e.index = index;
    e.deflated = cur_.method == 8;
    e.encrypted = (cur_.flags & kFlagEncrypted) != 0;
    e.streamEnded = false;
    e.dataPos = dataPos;
    e.compressedLeft = cur_.compressedSize;
    e.expectedSize = cur_.uncompressedSize;
    e.expectedCrc = cur_.crc;
    e.produced = 0;
    e.crc = 0;
    if (e.encrypted)
    {
        unsigned char header[kEncryptionHeaderSize];
        if (e.compressedLeft < kEncryptionHeaderSize || !__ReadExact(e.dataPos, header, sizeof header))
            return ZR_CORRUPT;
        e.cipher.Init(hasPassword_ ? password_.c_str() : nullptr);
        e.cipher.Decrypt(header, sizeof header);
        const unsigned char check = (cur_.flags & kFlagDescriptor) != 0
                                        ? static_cast<unsigned char>(cur_.dosTime >> 8)
                                        : static_cast<unsigned char>(cur_.crc >> 24);
        if (header[kEncryptionHeaderSize - 1] != check)
            return ZR_PASSWORD;
        e.dataPos += kEncryptionHeaderSize;
        e.compressedLeft -= kEncryptionHeaderSize;
    }
    if (!e.deflated && e.compressedLeft != e.expectedSize)
        return ZR_CORRUPT;
    if (e.deflated)
    {
        e.z = z_stream{};
        if (inflateInit2(&e.z, -MAX_WBITS) != Z_OK)
            return ZR_NOALLOC;
        e.zInit = true;
    }
    e.open = true;
    return ZR_OK;
}

bool CZipReader::__RefillInput(OpenEntry& e)
{
    if (e.z.avail_in != 0 || e.compressedLeft == 0)
        return true;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, e.compressedLeft));
    const std::size_t r = __ReadAt(e.dataPos, e.in, want);
    if (r == 0)
        return false;
    if (e.encrypted)
        e.cipher.Decrypt(e.in, r);
    e.dataPos += r;
    e.compressedLeft -= r;
    e.z.next_in = e.in;
    e.z.avail_in = static_cast<uInt>(r);
    return true;
}

unsigned long CZipReader::__ReadEntry(unsigned char* out, std::size_t cap, std::size_t& got)
{
    OpenEntry& e = entry_;
    got = 0;
    while (got < cap)
    {
        if (!e.deflated)
        {
            if (e.produced == e.expectedSize)
                break;
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(cap - got, e.expectedSize - e.produced));
            const std::size_t r = __ReadAt(e.dataPos, out + got, n);
            if (r == 0)
                return ZR_FLATE;  // the data ends before the entry does
            if (e.encrypted)
                e.cipher.Decrypt(out + got, r);
            e.crc = static_cast<std::uint32_t>(QMCRC32(out + got, r, e.crc));
            e.dataPos += r;
            e.compressedLeft -= r;
            e.produced += r;
            got += r;
            continue;
        }
        if (e.streamEnded)
            break;
        if (!__RefillInput(e))
            return ZR_FLATE;
        e.z.next_out = out + got;
        e.z.avail_out = static_cast<uInt>(std::min<std::size_t>(cap - got, 1u << 30));
        const int zr = inflate(&e.z, Z_NO_FLUSH);
        const std::size_t made = static_cast<std::size_t>(e.z.next_out - (out + got));
        e.crc = static_cast<std::uint32_t>(QMCRC32(out + got, made, e.crc));
        e.produced += made;
        got += made;
        if (e.produced > e.expectedSize)
            return ZR_FLATE;
        if (zr == Z_STREAM_END)
            e.streamEnded = true;
        else if (zr == Z_BUF_ERROR)
        {
            // No progress: fine only when more input can be read (or the buffer is full).
            if (e.z.avail_in == 0 && e.compressedLeft == 0)
                return ZR_FLATE;  // the compressed data ended inside the stream
            if (e.z.avail_in != 0 && made == 0 && got < cap)
                return ZR_FLATE;
        }
        else if (zr != Z_OK)
            return ZR_FLATE;
    }

    if (e.deflated && !e.streamEnded && e.produced == e.expectedSize)
    {
        // All declared bytes are out; the stream must end here without producing more.
        unsigned char extraByte;
        while (!e.streamEnded)
        {
            if (!__RefillInput(e))
                return ZR_FLATE;
            e.z.next_out = &extraByte;
            e.z.avail_out = 1;
            const int zr = inflate(&e.z, Z_NO_FLUSH);
            if (e.z.avail_out == 0)
                return ZR_FLATE;  // more data than the entry declares
            if (zr == Z_STREAM_END)
                e.streamEnded = true;
            else if (zr != Z_OK && !(zr == Z_BUF_ERROR && e.z.avail_in == 0 && e.compressedLeft != 0))
                return ZR_FLATE;
        }
    }

    const bool complete = e.deflated ? e.streamEnded : e.produced == e.expectedSize;
    if (!complete)
        return ZR_MORE;
    return __FinishEntry();
}

unsigned long CZipReader::__FinishEntry()
{
    const OpenEntry& e = entry_;
    if (e.produced != e.expectedSize)
        return ZR_FLATE;
    // A wrong password passes the one-byte check once in 256 tries; the CRC catches it.
    if (e.crc != e.expectedCrc)
        return e.encrypted ? ZR_PASSWORD : ZR_CORRUPT;
    return ZR_OK;
}

unsigned long CZipReader::UnzipToMemory(int index, void* buffer, unsigned length)
{
    if (index < 0 || index >= count_ || (buffer == nullptr && length != 0))
        return ZR_ARGS;
    if (!entry_.open || entry_.index != index)
    {
        const unsigned long rc = __OpenEntry(index);
        if (rc != ZR_OK)
        {
            __CloseEntry();
            return rc;
        }
    }
    std::size_t got = 0;
    const unsigned long rc = __ReadEntry(static_cast<unsigned char*>(buffer), length, got);
    if (rc != ZR_MORE)
        __CloseEntry();
    return rc;
}

unsigned long CZipReader::__Extract(int index, int fd)
{
    if (!__EnsureBuffer())
        return ZR_NOALLOC;
    unsigned long rc = __OpenEntry(index);
    while (rc == ZR_OK)
    {
        std::size_t got = 0;
        rc = __ReadEntry(buffer_.get(), kBufferSize, got);
        if (rc != ZR_OK && rc != ZR_MORE)
            break;
        if (got != 0 && !WriteAllFd(fd, buffer_.get(), got))
        {
            rc = ZR_WRITE;
            break;
        }
        if (rc == ZR_OK)
            break;
        rc = ZR_OK;  // more to come
    }
    __CloseEntry();
    return rc;
}

unsigned long CZipReader::UnzipToFd(int index, int fd)
{
    if (index < 0 || index >= count_)
        return ZR_ARGS;
    __CloseEntry();
    ZIPENTRY e;
    const unsigned long rc = GetItem(index, &e);
    if (rc != ZR_OK)
        return rc;
    if (e.attributes & ZIP_ATTR_DIRECTORY)
        return ZR_OK;
    return __Extract(index, fd);
}

unsigned long CZipReader::UnzipToPath(int index, const wchar_t* path)
{
    if (index < 0 || index >= count_ || path == nullptr)
        return ZR_ARGS;
    __CloseEntry();
    // The handle the entry writes into stays open until the entry ends.
    struct EntryEnd
    {
        CFolderHandles& folders;
        ~EntryEnd() { folders.EndEntry(); }
    } entryEnd{folders_};
    ZIPENTRY e;
    unsigned long rc = GetItem(index, &e);
    if (rc != ZR_OK)
        return rc;

    TargetPath target;
    if (!ResolveTarget(baseDir_, path, target))
        return ZR_NOFILE;
    // The folders below the base are opened one by one without following links,
    // so a link planted inside the target folder cannot lead the entry elsewhere.
    const bool directory = (e.attributes & ZIP_ATTR_DIRECTORY) != 0;
    if (directory)
    {
        target.folders.push_back(target.name);
        return folders_.Open(target, false) >= 0 ? ZR_OK : ZR_NOFILE;
    }
    const mode_t mode = (e.attributes & ZIP_ATTR_READONLY) ? 0444 : 0666;
    // The entry goes to a new file beside the target that takes the target's name only once it
    // is complete and its CRC matched: a failed extraction leaves an existing file as it was.
    // An unnamed file serves where the file system has them (a crash leaves nothing behind, and
    // linking it costs less than creating a temporary name and renaming it), a named one elsewhere.
    if (!unnamedRuledOut_ && __ExtractUnnamed(index, e, target, mode, rc))
        return rc;
    return __ExtractNamed(index, e, target, mode);
}

bool CZipReader::__ExtractUnnamed(int index, const ZIPENTRY& e, const TargetPath& target, mode_t mode,
                                  unsigned long& rc)
{
    int dirFd = -1;
    const int fd = CreateInFolder(
        folders_, target, dirFd, [mode](int folder) { return CreateUnnamedBeside(folder, mode); },
        UnnamedFilesUnsupported);
    if (fd < 0)
    {
        if (dirFd >= 0 && UnnamedFilesUnsupported(errno))
            return false;
        rc = ZR_NOFILE;
        return true;
    }
    rc = __Extract(index, fd);
    LinkResult linked = LinkResult::kFailed;
    int linkError = 0;
    std::string temp;
    if (rc == ZR_OK)
    {
        const struct timespec times[2] = {FileTimeToTimespec(e.accessTime), FileTimeToTimespec(e.writeTime)};
        ::futimens(fd, times);
        linked = LinkUnnamed(fd, dirFd, target.name, temp);
        if (linked == LinkResult::kFailed && errno == ENOENT)
        {
            // The kept folder was removed after the file was made in it (the file lives on
            // unnamed): link it into the folder as it stands now.
            dirFd = folders_.Open(target, true);
            linked = dirFd >= 0 ? LinkUnnamed(fd, dirFd, target.name, temp) : LinkResult::kFailed;
        }
        linkError = errno;
    }
    // Linked while still open: the handle is what names the file. A close that fails still
    // takes the name back below.
    if (::close(fd) != 0 && rc == ZR_OK)
        rc = ZR_WRITE;
    if (linked == LinkResult::kNoProc)
    {
        unnamedRuledOut_ = true;
        return false;
    }
    if (rc == ZR_OK && linked == LinkResult::kFailed)
    {
        // The file went with its handle: the named way writes the entry again. A link refused as
        // such (a security module, say) will be refused for the entries that follow too.
        if (linkError == EPERM || linkError == EACCES)
            unnamedRuledOut_ = true;
        return false;
    }
    if (linked == LinkResult::kLinked && rc != ZR_OK)
        ::unlinkat(dirFd, target.name.c_str(), 0);  // the name was free before: free it again
    if (linked == LinkResult::kLinkedAsTemp)
    {
        // The target exists: replaced in one step, as the named way does.
        if (rc == ZR_OK && ::renameat(dirFd, temp.c_str(), dirFd, target.name.c_str()) != 0)
            rc = ZR_NOFILE;
        if (rc != ZR_OK)
            ::unlinkat(dirFd, temp.c_str(), 0);
    }
    return true;
}

unsigned long CZipReader::__ExtractNamed(int index, const ZIPENTRY& e, const TargetPath& target, mode_t mode)
{
    std::string temp;
    int dirFd = -1;
    const int fd = CreateInFolder(
        folders_, target, dirFd, [mode, &temp](int folder) { return CreateTempBeside(folder, mode, temp); },
        [](int) { return false; });
    if (fd < 0)
        return ZR_NOFILE;
    unsigned long rc = __Extract(index, fd);
    if (rc == ZR_OK)
    {
        const struct timespec times[2] = {FileTimeToTimespec(e.accessTime), FileTimeToTimespec(e.writeTime)};
        ::futimens(fd, times);
    }
    if (::close(fd) != 0 && rc == ZR_OK)
        rc = ZR_WRITE;
    if (rc == ZR_OK && ::renameat(dirFd, temp.c_str(), dirFd, target.name.c_str()) != 0)
        rc = ZR_NOFILE;
    if (rc != ZR_OK)
        ::unlinkat(dirFd, temp.c_str(), 0);
    return rc;
}

}  // namespace Zip
}  // namespace Sorbel
