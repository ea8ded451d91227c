/*
 * Fills buffers from the kernel: getrandom() is called until every byte has arrived, and only when
 * that call is missing (ENOSYS) does the rest come from /dev/urandom instead.
 */
#include "sorbel/internal/SystemRandom.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace Sorbel
{
namespace Internal
{

namespace
{

// Kernels without getrandom() still offer the same pool as a device.
bool FillFromDevice(unsigned char* p, size_t len)
{
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (len > 0)
    {
        const ssize_t r = ::read(fd, p, len);
        if (r < 0 && errno == EINTR)
            continue;
        // A zero read ends the loop; len then stays above zero, so the result is false.
        if (r <= 0)
            break;
        p += r;
        len -= static_cast<size_t>(r);
    }
    ::close(fd);
    return len == 0;
}

}  // namespace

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
            // Any error other than EINTR or ENOSYS fails; the device fills only the bytes
            // getrandom had not yet written.
            return errno == ENOSYS && FillFromDevice(p, len);
        }
        p += r;
        len -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace Internal
}  // namespace Sorbel
