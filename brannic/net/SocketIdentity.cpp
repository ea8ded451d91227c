/*
 * Hands out distinct socket identities counting up from 1, safely across threads.
 */
#include <atomic>

#include "brannic/net/FramedSocket.h"

namespace ORLUTIL
{
namespace Net
{
int NextSocketIdentity()
{
    static std::atomic<int> next{1};
    // Relaxed order suffices: the atomic add alone keeps values distinct.
    return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace Net
}  // namespace ORLUTIL
