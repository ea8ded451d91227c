#include "sorbel/container/ContainerKey.h"

#include <cstdlib>
#include <cstring>

namespace Sorbel
{
namespace Internal
{

namespace
{

// Default of the setting: 22 characters, of which the TEA key uses the first 16.
const char kDefaultContainerKey[] = "Kv7#qLm2Rt9xWp4zHc8Nd1";

struct KeyHolder
{
    unsigned char key[16];
    KeyHolder()
    {
        const char* env = std::getenv("SORBEL_CONTAINER_KEY");
        const char* src = (env != nullptr && std::strlen(env) >= 16) ? env : kDefaultContainerKey;
        std::memcpy(key, src, 16);
    }
};

}  // namespace

const unsigned char* ContainerKey()
{
    static const KeyHolder holder;
    return holder.key;
}

}  // namespace Internal
}  // namespace Sorbel
