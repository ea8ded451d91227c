#pragma once
// A trace line under an explicit source-file and method name. The clients share
// templated code whose compiler-given names would not say which client logged.
#include <string>

#include "brannic/log/TraceLog.h"

#define BRANNIC_NAMED_LOG(channel, level, file, method, ...)                                      \
    do                                                                                            \
    {                                                                                             \
        ::ORLUTIL::Trace::TraceChannel& namedCh_ = (channel);                                     \
        if ((level) >= namedCh_.threshold)                                                        \
        {                                                                                         \
            const std::string namedFn_ = (method);                                                \
            ::ORLUTIL::Trace::TraceRecord namedRec_(namedCh_, (level), (file), namedFn_.c_str()); \
            namedRec_.Format(__VA_ARGS__);                                                        \
        }                                                                                         \
    } while (0)
