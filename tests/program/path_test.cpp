// Folder answers are kept for the life of the process, so every case runs in a
// child process of its own, with a scratch home and XDG tree.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ProgramTestSupport.h"
#include "brannic/fs/ProgramFolder.h"
#include "brannic/string/Utf8Codec.h"
#include "src/app/path/PathManager.h"

using PathNS::CPathManager;

namespace
{
// Turns the path manager's wide answers into UTF-8 so they compare with the narrow paths built
// here.
std::string Native(const std::wstring& path)
{
    return ORLUTIL::Utf8::Encode(path.data(), path.size());
}

// "" when `path` is a folder with exactly `mode`, else what is wrong.
std::string FolderWithMode(const std::string& path, mode_t mode)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return path + " missing; ";
    if (!S_ISDIR(st.st_mode))
        return path + " not a folder; ";
    // Masked with 07777, so set-id and sticky bits count too. The mode in the message is printed
    // in decimal, so 0755 shows as 493.
    if ((st.st_mode & 07777) != mode)
        return path + " has mode " + std::to_string(st.st_mode & 07777) + "; ";
    return std::string();
}

bool Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    // Steps one character past each match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

std::string Expect(bool condition, const std::string& failure)
{
    // Empty on success, otherwise the text with "; " appended, so failures add up into one report.
    return condition ? std::string() : failure + "; ";
}

// Runs `body` in a child whose HOME and XDG folders point into a scratch tree.
void InScratchHome(const std::function<std::string(const std::string& root)>& body)
{
    // The scratch tree is made in the parent before the child starts. Because folder answers are
    // kept per process, running the body in a child means each case starts with none kept.
    testsupport::TempDir root("corvane-folders");
    // Umask 022 makes any 0700 result come from the code under test rather than from the mask.
    // HOME points at a folder that need not exist yet, and both XDG variables are cleared for each
    // body to set.
    const std::string failure = programtest::RunInChild([&] {
        ::umask(022);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("XDG_CACHE_HOME");
        return body(root.Path());
    });
    // The child's failure text must be empty; each check in a body adds to that text instead of
    // asserting.
    EXPECT_EQ(failure, "");
}

TEST(Folders, FirstCallCreatesEveryFolderPrivateAndLaterCallsTouchNothing)
{
    InScratchHome([](const std::string& root) {
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
        // Gathers log text from here on, so creation lines can be counted.
        programtest::LogCapture log;
        std::string f;

        // Held by reference: the answer lives in the manager, which the address check further down
        // relies on.
        const std::wstring& user = CPathManager::GetUserDataFolder();
        f += Expect(Native(user) == root + "/config/Corvane/", "user folder " + Native(user));
        // Both the XDG root and the program folder under it must come out 0700 even under umask
        // 022.
        f += FolderWithMode(root + "/config", 0700) + FolderWithMode(root + "/config/Corvane", 0700);
        f += Expect(Native(CPathManager::GetLoginHistoryFile()) == root + "/config/Corvane/recent_login.data",
                    "login history " + Native(CPathManager::GetLoginHistoryFile()));
        f += Expect(Native(CPathManager::GetUserSettingFile()) == root + "/config/Corvane/user.setting",
                    "user setting " + Native(CPathManager::GetUserSettingFile()));

        const std::string cache = root + "/cache/corvane/cache";
        f += Expect(Native(CPathManager::GetCacheFolder()) == cache, "cache " + Native(CPathManager::GetCacheFolder()));
        f += FolderWithMode(root + "/cache/corvane", 0700) + FolderWithMode(cache, 0700);
        f += Expect(Native(CPathManager::GetGiftVersionFile()) == cache + "/gift_version", "gift version file");
        // The gift version file's name is answered, but the file itself is not made.
        f += Expect(!Exists(cache + "/gift_version"), "gift version file was created");

        // References to the four image folders; each must be the cache folder plus its suffix and
        // exist with mode 0700.
        const struct
        {
            const std::wstring& got;
            const char* suffix;
        } images[] = {{CPathManager::GetGiftFolder(), "/avatar/gift/"},
                      {CPathManager::GetOtherImageFolder(), "/avatar/others/"},
                      {CPathManager::GetSubChannelImageFolder(), "/avatar/subchannel/"},
                      {CPathManager::GetUserImageFolder(), "/avatar/user/"}};
        for (const auto& image : images)
        {
            f += Expect(Native(image.got) == cache + image.suffix, "image folder " + Native(image.got));
            f += FolderWithMode(cache + image.suffix, 0700);
        }
        const std::string firstLog = log.Text();
        // The first round of calls must log exactly six "creating directory=" lines and no "Cannot
        // create" line.
        f += Expect(Count(firstLog, "creating directory=") == 6, "creations logged: " + firstLog);
        f += Expect(Count(firstLog, "Cannot create") == 0, "failure logged: " + firstLog);

        // Later calls answer from memory: a folder removed meanwhile stays away.
        ::rmdir((cache + "/avatar/gift").c_str());
        ::rmdir((root + "/config/Corvane").c_str());
        // Getting the same address on a second call shows the answer is stored, not rebuilt.
        const std::wstring* before = &CPathManager::GetGiftFolder();
        f += Expect(&CPathManager::GetGiftFolder() == before, "gift folder answer is not kept");
        f += Expect(Native(CPathManager::GetUserDataFolder()) == root + "/config/Corvane/", "user folder changed");
        // Removed folders stay removed, so later calls neither check nor recreate them on disk,
        // and they log nothing more.
        f += Expect(!Exists(cache + "/avatar/gift") && !Exists(root + "/config/Corvane"), "a later call touched the disk");
        f += Expect(log.Text() == firstLog, "a later call logged");
        return f;
    });
}

TEST(Folders, WithoutXdgVariablesTheHomeFolderIsUsed)
{
    InScratchHome([](const std::string& root) {
        ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored
        std::string f;
        // XDG_CONFIG_HOME was cleared by InScratchHome and the relative cache value is dropped, so
        // both fall back to HOME with ".config" and ".cache".
        f += Expect(Native(CPathManager::GetUserDataFolder()) == root + "/home/.config/Corvane/",
                    "user folder " + Native(CPathManager::GetUserDataFolder()));
        f += Expect(Native(CPathManager::GetCacheFolder()) == root + "/home/.cache/corvane/cache",
                    "cache " + Native(CPathManager::GetCacheFolder()));
        f += FolderWithMode(root + "/home/.config/Corvane", 0700) + FolderWithMode(root + "/home/.cache/corvane/cache", 0700);
        return f;
    });
}

TEST(Folders, ExistingFolderIsLeftAsItIsWithoutALogLine)
{
    InScratchHome([](const std::string& root) {
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        // The folder is made beforehand with 0750, which must be kept rather than tightened to
        // 0700, with no creation line logged.
        ORLUTIL::FS::MakeFolders(root + "/config/Corvane", 0750);
        programtest::LogCapture log;
        std::string f = Expect(Native(CPathManager::GetUserDataFolder()) == root + "/config/Corvane/", "user folder");
        f += FolderWithMode(root + "/config/Corvane", 0750);
        f += Expect(log.Text().find("creating directory") == std::string::npos, "logged: " + log.Text());
        return f;
    });
}

TEST(Folders, FolderThatCannotBeMadeIsLoggedAndTheNameStillAnswered)
{
    InScratchHome([](const std::string& root) {
        // A plain file takes the place of the cache root, so folders below it cannot be made.
        testsupport::WriteFileBytes(root + "/plainfile", "x");
        ::setenv("XDG_CACHE_HOME", (root + "/plainfile").c_str(), 1);
        programtest::LogCapture log;
        // The name is still answered though the folder could not be made, and an error line names
        // the full folder.
        std::string f = Expect(Native(CPathManager::GetCacheFolder()) == root + "/plainfile/corvane/cache", "cache");
        f += Expect(log.Text().find("Cannot create directory=" + root + "/plainfile/corvane/cache") != std::string::npos,
                    "no ERROR line: " + log.Text());
        return f;
    });
}

TEST(Folders, NamesOutsideAsciiSurviveTheWideForm)
{
    InScratchHome([](const std::string& root) {
        // The config root name is given as UTF-8 bytes outside ASCII. The wide answer must hold
        // the same name, and the folder on disk must carry those bytes.
        const std::string thai = root + "/\xE0\xB8\x9C\xE0\xB8\xB9\xE0\xB9\x89\xE0\xB9\x83\xE0\xB8\x8A\xE0\xB9\x89";
        ::setenv("XDG_CONFIG_HOME", thai.c_str(), 1);
        const std::wstring& user = CPathManager::GetUserDataFolder();
        std::string f = Expect(user.find(L"\u0E1C\u0E39\u0E49\u0E43\u0E0A\u0E49/Corvane/") != std::wstring::npos,
                               "wide form " + Native(user));
        f += FolderWithMode(thai + "/Corvane", 0700);
        return f;
    });
}

TEST(Folders, HomeComesFromThePasswordDatabaseWhenUnset)
{
    InScratchHome([](const std::string&) {
        ::unsetenv("HOME");
        // With HOME unset, the expected home is the password-database entry for the real user id.
        // The case passes without checks where no absolute entry exists.
        const struct passwd* entry = ::getpwuid(::getuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/')
            return std::string();  // no entry to compare with on this machine
        std::string home = entry->pw_dir;
        // HomeFolder answers with a trailing '/', so one is added for the comparison.
        if (home.back() != '/')
            home += '/';
        // Only names are compared: nothing is created in the real home folder.
        std::string f = Expect(ORLUTIL::FS::HomeFolder() == home, "home " + ORLUTIL::FS::HomeFolder());
        // With XDG_CONFIG_HOME unset, the base is the home folder joined with the fallback
        // ".config/".
        f += Expect(ORLUTIL::FS::UserBaseFolder("XDG_CONFIG_HOME", ".config/") == home + ".config/", "config base");
        ::setenv("HOME", "", 1);
        // An empty HOME is treated like an unset one.
        f += Expect(ORLUTIL::FS::HomeFolder() == home, "empty HOME not replaced");
        return f;
    });
}

TEST(Folders, AppFolderIsTheProgramsFolderAndIsLoggedEachTime)
{
    InScratchHome([](const std::string&) {
        programtest::LogCapture log;
        char exe[4096];
        // readlink gives this binary's path without a terminating null, so n is its length.
        // Erasing after the last '/' keeps the folder along with its slash.
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return std::string("readlink failed");
        std::string expected(exe, static_cast<size_t>(n));
        expected.erase(expected.rfind('/') + 1);
        std::string f = Expect(Native(CPathManager::GetAppFolder()) == expected, "app folder");
        CPathManager::GetAppFolder();
        // Two calls give two "App folder=" lines, so this answer is logged on every call, unlike
        // the folder answers checked above.
        f += Expect(Count(log.Text(), "App folder=" + expected) == 2, "log: " + log.Text());
        return f;
    });
}
}  // namespace
