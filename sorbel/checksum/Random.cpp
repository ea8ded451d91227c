// The process-wide random engine: reproducible from its seed on purpose (processes started in the
// same second draw the same sequence), so nothing secret may be drawn from it.
#include <ctime>

#include "sorbel/Checksum.h"
#include "sorbel/checksum/RandomEngine.h"

namespace Sorbel
{
namespace Internal
{

namespace
{

struct SharedEngine
{
    Mt11213b engine;
    bool seeded = false;
};

SharedEngine& Shared()
{
    static SharedEngine s;
    return s;
}

}  // namespace

uint32_t NextSharedRandom()
{
    SharedEngine& s = Shared();
    if (!s.seeded)
    {
        s.engine.Seed(static_cast<uint32_t>(std::time(nullptr)));
        s.seeded = true;
    }
    return static_cast<uint32_t>(s.engine());
}

}  // namespace Internal

int rand()
{
    // A uniform draw over 0..0x7FFFFFFF from a 32-bit engine is its output without the low bit.
    return static_cast<int>(Internal::NextSharedRandom() >> 1);
}

}  // namespace Sorbel
