#pragma once
// Every folder and file the program keeps on disk, in one place. Three roots:
// the program folder, the user data folder ($XDG_CONFIG_HOME/Corvane/: login
// history, user settings) and the cache folder ($XDG_CACHE_HOME/corvane/cache:
// downloaded images, the gift-list version). Folders are made with mode 0700 the
// first time their name is asked for; each answer is kept for the rest of the
// run, so later calls touch nothing on disk. Safe to call from any thread.
#include <string>

namespace PathNS
{
class CPathManager
{
public:
    // Folder of the program file, ending with '/'. Logged at INFO on every call.
    static const std::wstring& GetAppFolder();
    // $XDG_CONFIG_HOME/Corvane/ (default ~/.config/Corvane/); the program folder
    // when no home folder can be found. Ends with '/'.
    static const std::wstring& GetUserDataFolder();
    static const std::wstring& GetLoginHistoryFile();
    static const std::wstring& GetUserSettingFile();
    // $XDG_CACHE_HOME/corvane/cache (default ~/.cache/corvane/cache), without a
    // trailing '/'; under the program folder when no home folder can be found.
    static const std::wstring& GetCacheFolder();
    static const std::wstring& GetGiftVersionFile();
    // The image folders below the cache, each ending with '/'.
    static const std::wstring& GetGiftFolder();
    static const std::wstring& GetOtherImageFolder();
    static const std::wstring& GetSubChannelImageFolder();
    static const std::wstring& GetUserImageFolder();

    // The cache file of a picture named by resource type and identifier (see
    // ResManager.h for the types); empty for a type without a cache file. A name
    // built from the identifier that is not a plain file name becomes the hex MD5
    // of type and identifier, so the file always stays in its folder. The folder
    // is made when missing.
    static std::wstring GetResourcePath(int resourceType, const std::string& id);

    // Makes the folder and its missing parents (mode 0700) unless it exists.
    // Logs INFO when it creates, ERROR when it cannot; the caller goes on with
    // the path either way.
    static void EnsureExistAndAccess(const std::wstring& folder);
};
}  // namespace PathNS
