#pragma once
// Fixed numbers of the container layout, shared by the buffer and file forms.
#include <cstdint>

namespace Sorbel
{
namespace Internal
{

constexpr uint32_t kContainerMagic = 0xE3C5540Au;
constexpr int kContainerHeaderSize = 16;
constexpr uint64_t kMaxInflateRatio = 1040;  // deflate's ceiling is 1032:1, plus slack

// Writes one status line to standard output and flushes it.
void ContainerMessage(const char* text);

}  // namespace Internal
}  // namespace Sorbel
