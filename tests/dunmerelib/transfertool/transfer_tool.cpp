// Test-only tool: one chunked upload or download in its own process, so a
// test can kill it part-way and resume from the record it left.
//
//   dunmere_transfer_tool upload   <baseUrl> <recordDir> <file> <connections>
//   dunmere_transfer_tool download <baseUrl> <recordDir> <file> <connections> <id>
//
// Exit status: the result code's absolute value (0 on success), 100 on bad use.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dunmerelib/Dunmere.h"

namespace
{
class Quiet : public Dunmere::ICallback
{
public:
    virtual ~Quiet() = default;
    void OnProgress(std::int64_t, std::int64_t, int) override {}
    void OnFinished(const Dunmere::TransferResult*) override {}
    void OnError(int) override {}
};

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());  // the tests pass ASCII paths
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc < 6)
    {
        std::fprintf(stderr, "usage: %s upload|download baseUrl recordDir file connections [id]\n", argv[0]);
        return 100;
    }
    const std::string mode = argv[1];
    const std::wstring records = Wide(argv[3]);
    const int connections = std::atoi(argv[5]);
    Quiet quiet;
    const Dunmere::UserInfo user(1, "t", "tool", 5, "0", "pc");
    int code = 0;
    if (mode == "upload")
    {
        std::FILE* file = std::fopen(argv[4], "rb");
        if (file == nullptr)
            return 100;
        Dunmere::CFile source(file);
        Dunmere::IUploader* uploader =
            Dunmere::CreateUploader(user, argv[2], records.c_str(), &quiet, connections);
        if (uploader == nullptr)
            return 100;
        Dunmere::TransferResult result{};
        code = uploader->Upload(&source, Dunmere::FileInfo{1, 7}, &result);
        Dunmere::ReleaseUploader(uploader);
        std::fclose(file);
    }
    else if (mode == "download" && argc > 6)
    {
        std::FILE* file = std::fopen(argv[4], "r+b");
        if (file == nullptr)
            file = std::fopen(argv[4], "w+b");
        if (file == nullptr)
            return 100;
        Dunmere::CFile target(file);
        Dunmere::IDownloader* downloader =
            Dunmere::CreateDownloader(user, argv[2], records.c_str(), &quiet, connections);
        if (downloader == nullptr)
            return 100;
        code = downloader->Download(&target, argv[6]);
        Dunmere::ReleaseDownloader(downloader);
        std::fclose(file);
    }
    else
    {
        return 100;
    }
    std::printf("result %d\n", code);
    return code < 0 ? -code % 256 : code;
}
