#pragma once
// An MD5 digest fed piece by piece (OpenSSL).
#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace Dunmere
{
class Md5
{
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    // False when the digest could not be set up.
    bool Ok() const { return ready; }
    void Update(const void* data, std::size_t length);
    // 32 lower-case hex digits; empty when the digest failed.
    std::string FinishHex();

private:
    EVP_MD_CTX* context;
    bool ready = false;
};
}  // namespace Dunmere
