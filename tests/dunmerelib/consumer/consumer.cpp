// A program that knows the library only through its installed headers and
// libdunmerelib.so. It exits non-zero when any exported piece misbehaves.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "dunmerelib/Dunmere.h"

namespace
{
// Drives the exported API from outside the library. It builds and checks a UserInfo, then verifies
// the three bytes "abc" against one identifier through a caller-written stream, a CFile and a
// FileStream, and round-trips that identifier through its raw form. It also calls the callback
// interface and reads value types and result codes. Every check goes through Check, which prints
// the failing description and bumps g_failures; main reads that count only at the end, so all
// checks run even after one fails.
int g_failures = 0;

void Check(bool ok, const char* what)
{
    if (!ok)
    {
        std::fprintf(stderr, "failed: %s\n", what);
        ++g_failures;
    }
}

class Memory : public Dunmere::IReadStream
{
public:
    explicit Memory(std::string bytes) : data(std::move(bytes)) {}
    virtual ~Memory() = default;
    // Copies at most the bytes left after at and advances at by that count, so a read at the end
    // returns 0; at never passes data.size(), so the subtraction cannot wrap.
    unsigned Read(char* buffer, unsigned length) override
    {
        const std::size_t n = std::min<std::size_t>(length, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        at += n;
        return static_cast<unsigned>(n);
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(data.size()); }
    void Reset() override { at = 0; }

private:
    std::string data;
    std::size_t at = 0;
};

// The interfaces a consumer implements must be implementable from the headers alone.
class Callback : public Dunmere::ICallback
{
public:
    virtual ~Callback() = default;
    void OnProgress(std::int64_t, std::int64_t, int) override {}
    void OnFinished(const Dunmere::TransferResult*) override {}
    void OnError(int) override {}
};

// Lets hashing continue only while done has not passed total; a false return asks the library to
// stop.
bool Progress(std::int64_t done, std::int64_t total)
{
    return done <= total;
}
}  // namespace

int main(int argc, char** argv)
{
    // The scratch file goes in the first argument's directory, else the current one; the
    // identifier below holds 32 digest digits, 16 size digits, an 8-digit chunk field and 8
    // trailing digits.
    const std::string work = argc > 1 ? argv[1] : ".";
    // MD5("abc"), size 3, single request.
    const char* id =
        "900150983cd24fb0d6963f7d28e17f72"
        "0000000000000003"
        "00000000"
        "00000000";

    Dunmere::UserInfo user(110012, "demoBadge", "test", 5, "0", "pc");
    Check(user.IsValid() && user.Sender() == 110012 && user.Token() == "demoBadge" && user.Model() == "pc",
          "UserInfo keeps its fields");
    // A text of exactly kTextCapacity characters is already refused, so accepted texts must be
    // strictly shorter.
    const std::string tooLong(Dunmere::UserInfo::kTextCapacity, 'x');
    Check(!Dunmere::UserInfo(1, tooLong.c_str(), "", 0, "", "").IsValid(), "UserInfo refuses long texts");
    Check(std::strcmp(Dunmere::GetLastError(), "") == 0, "GetLastError starts empty");

    Memory memory("abc");
    Check(Dunmere::VerifyFile(&memory, id, &Progress), "VerifyFile over a caller's stream");
    // The 64 hex digits pack two per byte into 32 bytes; back gets no terminator, so the
    // comparison uses memcmp over 64 characters.
    char raw[32];
    char back[64];
    Check(Dunmere::FileID2RawArray(id, 64, raw, 32) && Dunmere::RawArray2FileID(raw, 32, back, 64) &&
              std::memcmp(back, id, 64) == 0,
          "raw identifier round trip");

    std::FILE* file = std::tmpfile();
    Check(file != nullptr, "tmpfile");
    if (file != nullptr)
    {
        // Six bytes are written and the position set to 3, so the adaptor sees only the trailing
        // "abc" that id describes.
        std::fwrite("xyzabc", 1, 6, file);
        std::fseek(file, 3, SEEK_SET);
        Dunmere::CFile adaptor(file);
        Check(adaptor.Size() == 3, "CFile measures from its position");
        Check(Dunmere::VerifyFile(&adaptor, id, nullptr), "VerifyFile over a CFile");
        std::fclose(file);
    }

    const std::string path = work + "/consumer-data.bin";
    {
        // The temporary ofstream closes at the end of this statement, before the same path is
        // reopened for reading and writing.
        std::ofstream(path, std::ios::binary) << "--abc";
    }
    std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(2);
    Dunmere::FileStream streamAdaptor(stream);
    Check(streamAdaptor.Size() == 3, "FileStream measures from its position");
    Check(Dunmere::VerifyFile(&streamAdaptor, id, nullptr), "VerifyFile over a FileStream");

    Callback callback;
    Dunmere::ICallback* asInterface = &callback;
    asInterface->OnProgress(1, 2, Dunmere::kStageUpload);
    Dunmere::TransferResult result{};
    result.code = Dunmere::kResultCancelled;
    Dunmere::FileInfo info{1, 2};
    Check(
        result.code == 2 && info.type == 2 && Dunmere::kResultBusy == -989 && Dunmere::kResultOther == -1000,
        "value types and result codes");

    if (g_failures == 0)
        std::printf("consumer: all checks passed\n");
    return g_failures == 0 ? 0 : 1;
}
