#pragma once
// Only what carries DUNMERE_API leaves libdunmerelib.so; everything else is hidden.
#if defined(DUNMERE_BUILDING)
#define DUNMERE_API __attribute__((visibility("default")))
#else
#define DUNMERE_API
#endif
