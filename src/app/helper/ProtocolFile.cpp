/*
 * Saves and loads one protocol-buffer message per file, either as plain bytes or enciphered with
 * XTEA-CBC. A save makes the target's missing folders, serialises the message, enciphers it when a
 * key is given, and hands the bytes to __Replace for a one-step write. A load reads the whole
 * file, treats an empty result as failure, deciphers when a key is given, and only then parses.
 * Save and load must use the same key for an enciphered file.
 */
#include "src/app/helper/ProtocolFile.h"

#include <google/protobuf/message.h>

#include <fstream>
#include <sstream>

#include "brannic/download/LocalFile.h"
#include "brannic/fs/ProgramFolder.h"
#include "brannic/string/Utf8Codec.h"
#include "sorbel/Cipher.h"
#include "src/GUI/src/log/Logger.h"

namespace HelperNS
{
namespace
{
// Converts the wide path to UTF-8 bytes, which the narrow file and folder calls here take.
std::string Native(const std::wstring& path)
{
    return ORLUTIL::Utf8::Encode(path.data(), path.size());
}

// The key in all four words of the cipher's key.
void FullKey(int key, unsigned (&words)[4])
{
    // The int's bits are copied into every word, so key 7 gives {7,7,7,7}; a negative key wraps
    // modulo 2^32 in each word.
    for (unsigned& word : words)
        word = static_cast<unsigned>(key);
}

// The whole file; empty when it is missing, empty or unreadable.
std::string ReadWholeFile(const std::wstring& path)
{
    std::ifstream in(Native(path), std::ios::binary);
    // A missing file returns empty, just as an empty file does, so callers cannot tell the two
    // apart.
    if (!in.is_open())
        return std::string();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // A read error drops whatever was read, so a half-read file never reaches the parser.
    return in.bad() ? std::string() : bytes.str();
}

bool Parse(const std::string& bytes, google::protobuf::Message& message)
{
    // The whole buffer must parse; bytes that fail leave the message partly filled.
    return message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}
}  // namespace

bool CSaveProtocolFile::Create(const std::wstring& path, const google::protobuf::Message& message)
{
    // A failure here is only logged; the write in __Replace then fails and returns false.
    __CreateDirectoryForPath(path);
    std::string bytes;
    // The partial form writes even when required fields are unset, and an empty message gives zero
    // bytes.
    message.SerializePartialToString(&bytes);
    if (!__Replace(path, bytes))
        return false;
    LOG_WRITE(LOG_LEVEL_INFO, "save file %s", Native(path).c_str());
    return true;
}

bool CSaveProtocolFile::CreateEncrypted(const std::wstring& path, const google::protobuf::Message& message, int key)
{
    __CreateDirectoryForPath(path);
    unsigned words[4];
    FullKey(key, words);
    std::string plain;
    message.SerializePartialToString(&plain);
    std::string cipher;
    Sorbel::XteaCbcEncrypt(cipher, plain, words);
    if (!__Replace(path, cipher))
        return false;
    LOG_WRITE(LOG_LEVEL_DEBUG, "write protocol file size=%d", static_cast<int>(cipher.size()));
    return true;
}

bool CSaveProtocolFile::__Replace(const std::wstring& path, const std::string& bytes)
{
    if (ORLUTIL::DownloadFile::WriteAtomically(path, bytes.data(), bytes.size()))
        return true;
    LOG_WRITE(LOG_LEVEL_ERROR, "Cannot save protocol file=%s", Native(path).c_str());
    return false;
}

void CSaveProtocolFile::__CreateDirectoryForPath(const std::wstring& path)
{
    const std::string native = Native(path);
    // A path with no slash, or only a leading one such as "/x", has no folder to make.
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return;
    // The folders hold the user's own data: one made again during a run is
    // private like the first.
    const std::string folder = native.substr(0, slash);
    // Missing parents are made too, each with owner-only access.
    if (!ORLUTIL::FS::MakeFolders(folder, 0700))
        LOG_WRITE(LOG_LEVEL_ERROR, "Cannot create directory=%s", folder.c_str());
}

bool COpenProtocolFile::Open(const std::wstring& path, google::protobuf::Message& message)
{
    const std::string bytes = ReadWholeFile(path);
    // Empty bytes are refused before parsing, because they would parse as a default message and
    // report success.
    return !bytes.empty() && Parse(bytes, message);
}

bool COpenProtocolFile::OpenEncrypted(const std::wstring& path, google::protobuf::Message& message, int key)
{
    const std::string cipher = ReadWholeFile(path);
    if (cipher.empty())
    {
        LOG_WRITE(LOG_LEVEL_ERROR, "Failed to open protocol file=%s", Native(path).c_str());
        return false;
    }
    LOG_WRITE(LOG_LEVEL_DEBUG, "read protocol file size=%d", static_cast<int>(cipher.size()));
    unsigned words[4];
    FullKey(key, words);
    std::string plain;
    // A wrong key or damaged cipher text shows up here as false.
    if (!Sorbel::XteaCbcDecrypt(plain, cipher, words))
    {
        // Wrong key or a damaged file. Sizes only: the bytes are the user's secrets.
        LOG_WRITE(LOG_LEVEL_ERROR, "Failed to decrypted protocol file=%s,size=%d", Native(path).c_str(),
                  static_cast<int>(cipher.size()));
        return false;
    }
    // An empty plaintext is refused for the same reason as an empty plain file.
    return !plain.empty() && Parse(plain, message);
}
}  // namespace HelperNS
