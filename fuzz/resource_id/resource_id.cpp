// Resource identifiers from the network (user records, gift lists, banner
// documents) turned into cache files and download addresses. A cache file lies
// directly in its type's folder, under a plain name or a digest, never "." or
// ".."; a download address on a content host holds the identifier
// percent-encoded after the type's prefix, so that it decodes back to the
// identifier and adds no query, fragment, dot segment or (where the type keeps
// no sub-folders) folder; and the same identifier always gives the same file.
//
// Input: one byte choosing the type (-1 to 19), then the identifier.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "brannic/string/StringHelper.h"
#include "common/ScratchFolder.h"
#include "src/app/path/PathManager.h"
#include "src/logic/main/Endpoints.h"
#include "src/logic/res/ResManager.h"

namespace
{
const char kContent[] = "http://127.0.0.1:18090";
const char kAvatar[] = "http://127.0.0.1:18091";
const char kData[] = "http://127.0.0.1:8081";

struct Address
{
    int type;
    const char* host;
    const char* prefix;
    const char* suffix;
    bool segments;
};
const Address kAddresses[] = {
    {14, kData, "/avatar/", "", false},
    {3, kAvatar, "/avatar/subchannel/", ".jpg", true},
    {5, kContent, "/pimsel/kestova_pc/gift/p", ".png", true},
    {17, kContent, "/pimsel/kestova_pc/bubble/", ".png", false},
    {16, kContent, "/pimsel/kestova_pc/other/", ".png", false},
};

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;  // the encoder writes upper case only
}

bool IsUnreserved(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The percent-encoded part back to bytes; aborts on anything an encoder of
// path parts would not write.
std::string Decode(const std::string& part, bool segments)
{
    std::string out;
    for (size_t i = 0; i < part.size(); ++i)
    {
        const char c = part[i];
        if (c == '%')
        {
            if (i + 2 >= part.size())
                std::abort();
            const int high = HexValue(part[i + 1]), low = HexValue(part[i + 2]);
            if (high < 0 || low < 0)
                std::abort();
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
        else if (IsUnreserved(c) || (segments && c == '/'))
        {
            out += c;
        }
        else
        {
            std::abort();
        }
    }
    return out;
}

void CheckUrl(int type, const std::string& id, const std::wstring& wideUrl)
{
    const std::string url = ORLUTIL::StringHelper::WtoUTF8(wideUrl);
    for (const Address& a : kAddresses)
    {
        if (a.type != type)
            continue;
        if (url.empty())
        {
            // Refused only for an empty identifier or a dot segment.
            bool dotSegment = false;
            size_t start = 0;
            while (true)
            {
                const size_t slash = a.segments ? id.find('/', start) : std::string::npos;
                const std::string segment =
                    id.substr(start, slash == std::string::npos ? slash : slash - start);
                dotSegment = dotSegment || segment == "." || segment == "..";
                if (slash == std::string::npos)
                    break;
                start = slash + 1;
            }
            if (!id.empty() && !dotSegment)
                std::abort();
            return;
        }
        const std::string head = std::string(a.host) + a.prefix;
        const std::string tail = a.suffix;
        if (url.size() < head.size() + tail.size() || url.compare(0, head.size(), head) != 0 ||
            url.compare(url.size() - tail.size(), tail.size(), tail) != 0)
            std::abort();
        const std::string part = url.substr(head.size(), url.size() - head.size() - tail.size());
        if (part.empty() || Decode(part, a.segments) != id)
            std::abort();
        size_t start = 0;
        while (true)
        {
            const size_t slash = part.find('/', start);
            const std::string segment =
                part.substr(start, slash == std::string::npos ? slash : slash - start);
            if (segment == "." || segment == "..")
                std::abort();
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
        return;
    }
    // Every other type is named by its address.
    if (url != ORLUTIL::StringHelper::WtoUTF8(ORLUTIL::StringHelper::UTF8toW(id)))
        std::abort();
}

void CheckPath(int type, const std::wstring& path)
{
    using PathNS::CPathManager;
    const std::wstring* folder = nullptr;
    std::wstring extension = L".jpg";
    switch (type)
    {
        case 3:
        case 4:
            folder = &CPathManager::GetSubChannelImageFolder();
            break;
        case 5:
            folder = &CPathManager::GetGiftFolder();
            extension = L".png";
            break;
        case 6:
            folder = &CPathManager::GetOtherImageFolder();
            break;
        case 13:
        case 14:
        case 15:
            folder = &CPathManager::GetUserImageFolder();
            break;
        case 16:
        case 17:
        case 18:
            folder = &CPathManager::GetOtherImageFolder();
            extension = L".png";
            break;
        default:
            break;
    }
    if (folder == nullptr)
    {
        if (!path.empty())
            std::abort();
        return;
    }
    if (path.size() <= folder->size() + extension.size() || path.compare(0, folder->size(), *folder) != 0 ||
        path.compare(path.size() - extension.size(), extension.size(), extension) != 0)
        std::abort();
    const std::wstring name = path.substr(folder->size(), path.size() - folder->size() - extension.size());
    if (name.find(L'/') != std::wstring::npos || name == L"." || name == L"..")
        std::abort();
    if (name[0] == L'~')
    {
        // A digest name: "~" and 32 hexadecimal digits.
        if (name.size() != 33 || name.find_first_not_of(L"0123456789abcdefABCDEF", 1) != std::wstring::npos)
            std::abort();
    }
    else if (name.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
             std::wstring::npos)
    {
        std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Folders and the endpoints file in a scratch folder, before anything reads them.
    const std::string scratch = FuzzSupport::MakeScratchFolder("resource-id");
    ::setenv("HOME", scratch.c_str(), 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"})
        ::setenv(name, (scratch + "/" + name).c_str(), 1);
    const std::string endpoints = scratch + "/endpoints.json";
    std::ofstream(endpoints) << "{\"production\": {\"content\": \"" << kContent << "\", \"avatar\": \""
                             << kAvatar << "\", \"data\": \"" << kData << "\"}, \"labtest\": {}}";
    ::setenv("CORVANE_ENDPOINTS", endpoints.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int type = static_cast<int>(data[0] % 21) - 1;
    const std::string id(reinterpret_cast<const char*>(data + 1), size - 1);

    CheckUrl(type, id, ManagerNS::CResManager::GetResourceUrl(type, id));
    const std::wstring path = PathNS::CPathManager::GetResourcePath(type, id);
    CheckPath(type, path);
    if (PathNS::CPathManager::GetResourcePath(type, id) != path)
        std::abort();
    return 0;
}
