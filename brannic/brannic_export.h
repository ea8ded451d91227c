#pragma once
// Only what carries BRANNIC_API leaves libbrannic.so; everything else is hidden.
#if defined(BRANNIC_BUILDING)
#define BRANNIC_API __attribute__((visibility("default")))
#else
#define BRANNIC_API
#endif
