#include "sorbel/internal/SystemRandom.h"

#include <errno.h>
#include <sys/random.h>

namespace Sorbel
{
namespace Internal
{

bool FillRandom(void* buf, size_t len)
{
    auto* p = static_cast<unsigned char*>(buf);
    while (len > 0)
    {
        const ssize_t r = ::getrandom(p, len, 0);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace Internal
}  // namespace Sorbel
