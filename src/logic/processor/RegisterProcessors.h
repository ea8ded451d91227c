#pragma once
// Enters the processors of the authentication and channel connections into
// their routers. The program calls it once at start-up, before any connection
// is made; later calls do nothing. A command already taken by another
// processor is a programming error: the router logs it and throws.
namespace ProcessorNS
{
void RegisterProcessors();
}  // namespace ProcessorNS
