/*
 * Gives each test its own folder made by mkdtemp and deletes that folder with everything in it
 * when the TempDir object goes out of scope. The class cannot be copied, so exactly one object
 * deletes a given folder. The free helpers read, write, test for and list files, so a test can
 * check what was left on disk.
 */
#pragma once
// A fresh folder below $TMPDIR (or /tmp), removed with everything in it, and
// the small file looks of tests that check what was left on disk.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport
{
class TempDir
{
public:
    explicit TempDir(const std::string& prefix = "corvane-test")
    {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set, non-empty and absolute. For example, TMPDIR=tmp
        // gives "/tmp/corvane-test-XXXXXX".
        std::string pattern = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        // mkdtemp replaces the six X's in place, so it needs a writable buffer that ends in a null
        // character.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr)
            throw std::runtime_error("cannot make a scratch folder");
        m_path = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        // This restores owner read, write and search rights on the folder itself, so remove_all
        // can still delete its entries after a test has taken those rights away. Errors go into
        // ec, so the destructor never throws.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that is missing or cannot be opened gives an empty string, the same result as an
    // empty file.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // Any existing content is truncated. If the file cannot be opened, nothing is written and
    // nothing is reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
inline bool FileExists(const std::string& path)
{
    struct stat st;
    // This is true for any kind of entry, including folders. stat follows symlinks, so a dangling
    // link counts as absent.
    return ::stat(path.c_str(), &st) == 0;
}

// The names in a folder, "." and ".." left out, in the order the folder lists them.
inline std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* d = ::opendir(folder.c_str()))
    {
        while (dirent* e = ::readdir(d))
        {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}
}  // namespace testsupport
