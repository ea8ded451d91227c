#include "sorbel/zip/ZipFs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#include "sorbel/zip/ZipText.h"
#include "sorbel/zip/ZipTime.h"

namespace Sorbel
{
namespace Zip
{

bool GetCurrentDir(std::wstring& dir)
{
    std::vector<char> buf(4096);
    if (::getcwd(buf.data(), buf.size()) == nullptr)
        return false;
    if (!Utf8ToWide(reinterpret_cast<const unsigned char*>(buf.data()), std::strlen(buf.data()), dir))
        return false;
    if (dir.empty() || dir.back() != L'/')
        dir.push_back(L'/');
    return true;
}

bool ResolveTarget(const std::wstring& baseDir, const wchar_t* path, std::string& target)
{
    const std::wstring p(path);
    if (p.empty())
        return false;
    std::wstring full;
    if (p[0] == L'/' || p[0] == L'\\')
    {
        full = p;
        for (auto& c : full)
        {
            if (c == L'\\')
                c = L'/';
        }
    }
    else
    {
        std::vector<std::wstring> parts;
        std::wstring cur;
        auto endPart = [&]()
        {
            if (cur == L"..")
            {
                if (parts.empty())
                    return false;
                parts.pop_back();
            }
            else if (!cur.empty() && cur != L".")
                parts.push_back(cur);
            cur.clear();
            return true;
        };
        for (wchar_t c : p)
        {
            if (c == L'/' || c == L'\\')
            {
                if (!endPart())
                    return false;
            }
            else
                cur.push_back(c);
        }
        if (!endPart() || parts.empty())
            return false;
        full = baseDir;
        for (std::size_t i = 0; i < parts.size(); i++)
        {
            if (i != 0)
                full.push_back(L'/');
            full += parts[i];
        }
    }
    return WideToUtf8(full.data(), full.size(), target) && !target.empty();
}

bool MakeDirs(const std::string& dir)
{
    std::string::size_type pos = 0;
    while (pos != std::string::npos)
    {
        pos = dir.find('/', pos + 1);
        const std::string part = dir.substr(0, pos);
        if (part.empty())
            continue;
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenWidePath(const wchar_t* path, int flags, mode_t mode)
{
    std::string p;
    if (path == nullptr || !WideToUtf8(path, std::wcslen(path), p) || p.empty())
        return -1;
    return ::open(p.c_str(), flags, mode);
}

struct timespec FileTimeToTimespec(FILETIME ft)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(FileTimeToUnix(ft));
    ts.tv_nsec = static_cast<long>((ft % 10000000ULL) * 100);
    return ts;
}

}  // namespace Zip
}  // namespace Sorbel
