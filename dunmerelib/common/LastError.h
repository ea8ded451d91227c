#pragma once
namespace Dunmere
{
// Records why a creation failed. The text must be a string literal (or other
// text that lives for the whole process): GetLastError hands out the pointer.
void SetLastError(const char* staticText);
}  // namespace Dunmere
