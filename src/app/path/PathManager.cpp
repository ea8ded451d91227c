/*
 * Gives the program's fixed folders and files as wide strings. Each getter builds its path once,
 * in a function-local static, and any folder it needs is made on that first call. User data sits
 * under the XDG config base and the cache under the XDG cache base, both falling back to the
 * program folder when the user has no home folder. File getters build on the folder getters, so
 * asking for a file also makes its folder.
 */
#include "src/app/path/PathManager.h"

#include <sys/stat.h>

#include "brannic/fs/ProgramFolder.h"
#include "brannic/string/Utf8Codec.h"
#include "src/GUI/src/log/Logger.h"

namespace PathNS
{
namespace
{
std::wstring Wide(const std::string& native)
{
    return ORLUTIL::Utf8::Decode(native.data(), native.size());
}

std::string Native(const std::wstring& path)
{
    return ORLUTIL::Utf8::Encode(path.data(), path.size());
}

// A per-user root, made on first use: the XDG base folder followed by
// `suffix`, or the program folder followed by `fallbackSuffix` when the user has
// no home folder.
std::wstring EnsuredUserRoot(const char* variable, const char* homeRelative, const char* suffix,
                             const char* fallbackSuffix)
{
    const std::string base = ORLUTIL::FS::UserBaseFolder(variable, homeRelative);
    // The data root's suffix ends in '/', so file names are appended to it directly; the cache
    // root's suffix does not, so every entry under the cache starts with '/'. With no home folder,
    // the data root is the program folder itself.
    std::wstring folder = Wide(base.empty() ? ORLUTIL::FS::ProgramFolderNative() + fallbackSuffix : base + suffix);
    CPathManager::EnsureExistAndAccess(folder);
    return folder;
}

// A folder under the cache, made on first use.
std::wstring EnsuredCacheFolder(const char* suffix)
{
    std::wstring folder = CPathManager::GetCacheFolder() + Wide(suffix);
    CPathManager::EnsureExistAndAccess(folder);
    return folder;
}
}  // namespace

const std::wstring& CPathManager::GetAppFolder()
{
    // The path is computed once, but the log line below runs on every call.
    static const std::wstring folder = Wide(ORLUTIL::FS::ProgramFolderNative());
    LOG_WRITE(LOG_LEVEL_INFO, "App folder=%s", ORLUTIL::FS::ProgramFolderNative().c_str());
    return folder;
}

const std::wstring& CPathManager::GetUserDataFolder()
{
    static const std::wstring folder = EnsuredUserRoot("XDG_CONFIG_HOME", ".config/", "Corvane/", "");
    return folder;
}

const std::wstring& CPathManager::GetLoginHistoryFile()
{
    // Building this static first builds the user data folder, which also makes that folder on
    // disk.
    static const std::wstring file = GetUserDataFolder() + L"recent_login.data";
    return file;
}

const std::wstring& CPathManager::GetUserSettingFile()
{
    static const std::wstring file = GetUserDataFolder() + L"user.setting";
    return file;
}

const std::wstring& CPathManager::GetCacheFolder()
{
    static const std::wstring folder = EnsuredUserRoot("XDG_CACHE_HOME", ".cache/", "corvane/cache", "corvane/cache");
    return folder;
}

const std::wstring& CPathManager::GetGiftVersionFile()
{
    // Only the cache folder is made here; the file itself is not created.
    static const std::wstring file = GetCacheFolder() + L"/gift_version";
    return file;
}

const std::wstring& CPathManager::GetGiftFolder()
{
    static const std::wstring folder = EnsuredCacheFolder("/avatar/gift/");
    return folder;
}

const std::wstring& CPathManager::GetOtherImageFolder()
{
    static const std::wstring folder = EnsuredCacheFolder("/avatar/others/");
    return folder;
}

const std::wstring& CPathManager::GetSubChannelImageFolder()
{
    static const std::wstring folder = EnsuredCacheFolder("/avatar/subchannel/");
    return folder;
}

const std::wstring& CPathManager::GetUserImageFolder()
{
    static const std::wstring folder = EnsuredCacheFolder("/avatar/user/");
    return folder;
}

void CPathManager::EnsureExistAndAccess(const std::wstring& folder)
{
    const std::string native = Native(folder);
    struct stat st;
    // Any existing entry at the path counts as present, and nothing is made or changed in that
    // case.
    if (::stat(native.c_str(), &st) == 0)
        return;
    LOG_WRITE(LOG_LEVEL_INFO, "creating directory=%s not exist", native.c_str());
    // Missing parents are made as well, with owner-only access; a failure is only logged, and the
    // path is still returned to the caller.
    if (!ORLUTIL::FS::MakeFolders(native, 0700))
        LOG_WRITE(LOG_LEVEL_ERROR, "Cannot create directory=%s", native.c_str());
}
}  // namespace PathNS
