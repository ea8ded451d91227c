#pragma once
// Protocol files: one protocol-buffer message kept as a whole file, either its
// plain serialisation or that serialisation enciphered with XTEA-CBC under a
// 32-bit key repeated into a 128-bit one. Nothing else is in the file (no header
// or checksum of our own). A save replaces the file in one step (temporary file
// in the same folder, flushed to disk, renamed; mode 0600), so a failed save
// leaves the previous file as it was. Neither the key nor the file's bytes ever
// reach the log; only paths and sizes do.
#include <string>

namespace google
{
namespace protobuf
{
class Message;
}
}  // namespace google

namespace HelperNS
{
class CSaveProtocolFile
{
public:
    // Plain file. A message whose serialisation is empty leaves an empty file.
    // False when the file could not be written; the old one is then kept.
    bool Create(const std::wstring& path, const google::protobuf::Message& message);
    // Enciphered file: (serialised length rounded down to a multiple of 8) + 24
    // bytes. False as above.
    bool CreateEncrypted(const std::wstring& path, const google::protobuf::Message& message, int key);

private:
    // Creates the folder part of `path` and its missing parents. ERROR line when
    // that fails; the write that follows then fails too.
    void __CreateDirectoryForPath(const std::wstring& path);
    bool __Replace(const std::wstring& path, const std::string& bytes);
};

class COpenProtocolFile
{
public:
    // False for a missing or empty file and for bytes that do not parse (the
    // message may then hold part of them).
    bool Open(const std::wstring& path, google::protobuf::Message& message);
    // False, with an ERROR line, for a missing or empty file and for data that
    // does not decipher under `key` (wrong key, damaged file); false for an empty
    // plaintext or one that does not parse.
    bool OpenEncrypted(const std::wstring& path, google::protobuf::Message& message, int key);
};
}  // namespace HelperNS
