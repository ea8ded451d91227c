#pragma once
// Unpredictable bytes from the kernel, for keys, initial blocks and temporary names.
#include <cstddef>

namespace Sorbel
{
namespace Internal
{

// Fills `len` bytes from getrandom(); false only when the kernel cannot deliver them.
bool FillRandom(void* buf, size_t len);

}  // namespace Internal
}  // namespace Sorbel
