// Protocol files read back from the user's folder: one message, plain or
// enciphered (the login history is the enciphered one). The file holds
// whatever a crash, another program or an attacker with access to the folder
// left there.
//
// Input: one mode byte, then
//   even: the file's bytes as they stand, opened in both forms;
//   odd:  a plaintext, enciphered here under the key the program uses, so
//         the enciphered form's parse is reached; it must read exactly what
//         the plain form reads from the same plaintext.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ClientConfigProtocol.pb.h"
#include "common/ScratchFolder.h"
#include "sorbel/Cipher.h"
#include "src/app/helper/ProtocolFile.h"

namespace
{
constexpr int kKey = 0x5EED1234;
std::string g_path;

void WriteFile(const std::string& bytes)
{
    FILE* f = std::fopen(g_path.c_str(), "wb");
    if (f == nullptr)
        std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_path = FuzzSupport::MakeScratchFolder("protocol") + "/file.dat";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::wstring path(g_path.begin(), g_path.end());
    HelperNS::COpenProtocolFile reader;

    if ((data[0] & 1) == 0)
    {
        WriteFile(bytes);
        CLIENT::Data::LoginHistory plain;
        reader.Open(path, plain);
        CLIENT::Data::LoginHistory enciphered;
        reader.OpenEncrypted(path, enciphered, kKey);
        return 0;
    }

    WriteFile(bytes);
    CLIENT::Data::LoginHistory plain;
    const bool plainRead = reader.Open(path, plain);
    const unsigned words[4] = {static_cast<unsigned>(kKey), static_cast<unsigned>(kKey),
                               static_cast<unsigned>(kKey), static_cast<unsigned>(kKey)};
    std::string cipher;
    Sorbel::XteaCbcEncrypt(cipher, bytes, words);
    WriteFile(cipher);
    CLIENT::Data::LoginHistory enciphered;
    const bool encipheredRead = reader.OpenEncrypted(path, enciphered, kKey);
    if (plainRead != encipheredRead ||
        (plainRead && plain.SerializePartialAsString() != enciphered.SerializePartialAsString()))
        std::abort();
    return 0;
}
