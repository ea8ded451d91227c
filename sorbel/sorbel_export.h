#pragma once
// Only what carries SORBEL_API leaves libsorbel.so; everything else is hidden.
#if defined(SORBEL_BUILDING)
#define SORBEL_API __attribute__((visibility("default")))
#else
#define SORBEL_API
#endif
