// Cache files of the pictures the windows show. The identifiers come from the
// network (user records, gift lists, banner documents), so the file name made
// from one is used only when it is a plain, short file name; anything else is
// replaced by a digest, which keeps every cache file inside its own folder. A
// digest name starts with "~", which no plain name holds: an identifier that is
// itself 32 hexadecimal digits cannot name the file of another one.
#include <string>

#include "brannic/string/StringHelper.h"
#include "sorbel/Checksum.h"
#include "src/app/path/PathManager.h"

namespace PathNS
{
namespace
{
const size_t kMaxNameLength = 100;

bool IsPlainName(const std::wstring& name)
{
    if (name.empty() || name.size() > kMaxNameLength || name == L"." || name == L"..")
        return false;
    for (wchar_t c : name)
    {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'.' || c == L'_' || c == L'-';
        if (!ok)
            return false;
    }
    return true;
}

std::wstring DigestName(int resourceType, const std::string& id)
{
    std::string input = std::to_string(resourceType) + "|" + id;
    unsigned char md5[16] = {};
    Sorbel::GetBufferMd5(reinterpret_cast<unsigned char*>(&input[0]), static_cast<int>(input.size()), md5);
    char hex[33] = {};
    Sorbel::Md5ToStringA(md5, hex);
    return L"~" + std::wstring(hex, hex + 32);
}

std::wstring LastSegment(const std::wstring& id)
{
    const size_t slash = id.rfind(L'/');
    return slash == std::wstring::npos ? id : id.substr(slash + 1);
}

std::wstring DotsForSlashes(std::wstring id)
{
    for (wchar_t& c : id)
        if (c == L'/')
            c = L'.';
    return id;
}
}  // namespace

std::wstring CPathManager::GetResourcePath(int resourceType, const std::string& id)
{
    const std::wstring wide = ORLUTIL::StringHelper::UTF8toW(id);
    const std::wstring* folder = nullptr;
    std::wstring name;
    std::wstring extension = L".jpg";
    switch (resourceType)
    {
    case 3:
        folder = &GetSubChannelImageFolder();
        name = DotsForSlashes(wide);
        break;
    case 4:
        folder = &GetSubChannelImageFolder();
        name = L"m_" + LastSegment(wide);
        break;
    case 5:
        folder = &GetGiftFolder();
        name = DotsForSlashes(wide);
        extension = L".png";
        break;
    case 6:
        folder = &GetOtherImageFolder();
        name = LastSegment(wide);
        break;
    case 13:
    case 14:
    case 15:
        folder = &GetUserImageFolder();
        name = wide;
        break;
    case 16:
    case 17:
    case 18:
        folder = &GetOtherImageFolder();
        name = LastSegment(wide);
        extension = L".png";
        break;
    default:
        return std::wstring();
    }
    if (!IsPlainName(name))
        name = DigestName(resourceType, id);
    const std::wstring path = *folder + name + extension;
    // The name holds no separator, so the file's folder is the intended one;
    // checked again here so that no later change of the rules can move it out.
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos || path.compare(0, slash + 1, *folder) != 0 || slash + 1 != folder->size())
        return std::wstring();
    EnsureExistAndAccess(*folder);
    return path;
}
}  // namespace PathNS
