/*
 * Small test helpers. U reinterprets a C string as bytes. Wide decodes UTF-8 into the wide strings
 * the file functions take. TempDir creates a unique scratch folder, writes, reads and counts files
 * in it, and deletes the folder with everything in it when destroyed.
 */
#pragma once
// Helpers for the sorbel tests: byte views, UTF-8 -> wide paths and a scratch folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace SorbelTest
{

inline const unsigned char* U(const char* s)
{
    return reinterpret_cast<const unsigned char*>(s);
}

// UTF-8 -> UTF-32, written here independently of the code under test.
inline std::wstring Wide(const std::string& s)
{
    std::wstring out;
    for (size_t i = 0; i < s.size();)
    {
        // Decoding is lenient: continuation bytes are not checked, any lead byte of 0xF8 or above
        // is treated as a four-byte lead, and a sequence cut short ends with the bits gathered so
        // far.
        const unsigned char c = static_cast<unsigned char>(s[i]);
        unsigned cp;
        int extra;
        if (c < 0x80)
            cp = c, extra = 0;
        else if ((c & 0xE0) == 0xC0)
            cp = c & 0x1F, extra = 1;
        else if ((c & 0xF0) == 0xE0)
            cp = c & 0x0F, extra = 2;
        else
            cp = c & 0x07, extra = 3;
        ++i;
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

class TempDir
{
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorbel-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder, so the template must be a
        // writable buffer. Aborting stops a test from running without a folder.
        if (::mkdtemp(&tmpl[0]) == nullptr)
            std::abort();
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when the folder cannot be
        // removed.
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const std::string& name) const { return path_ + "/" + name; }
    std::string Write(const std::string& name, const std::string& data) const
    {
        const std::string p = Path(name);
        // The file is truncated first, so a shorter write replaces old content entirely; the full
        // path is returned.
        std::ofstream(p, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
        return p;
    }
    static std::string Read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A file that cannot be opened reads as an empty string.
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t Count() const
    {
        size_t n = 0;
        // Counts only the folder's direct entries, including subfolders. The iterator throws if
        // the folder is gone.
        for (auto it = std::filesystem::directory_iterator(path_);
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

private:
    std::string path_;
};

}  // namespace SorbelTest
