#pragma once
// A trace line under an explicit source-file and method name: the clients share
// templated code whose compiler-given names would not say which client logged,
// and the task queues name their methods without the namespace.
#include <string>

#include "brannic/log/TraceLog.h"

namespace ORLUTIL
{
namespace Trace
{
// The record copies the method name when it is built: a temporary text lives long enough.
inline const char* MethodText(const char* method) { return method; }
inline const char* MethodText(const std::string& method) { return method.c_str(); }
}  // namespace Trace
}  // namespace ORLUTIL

#define BRANNIC_NAMED_LOG(channel, level, file, method, ...)                                      \
    do                                                                                            \
    {                                                                                             \
        ::ORLUTIL::Trace::TraceChannel& namedCh_ = (channel);                                     \
        if ((level) >= namedCh_.threshold)                                                        \
        {                                                                                         \
            ::ORLUTIL::Trace::TraceRecord namedRec_(namedCh_, (level), (file),                    \
                                                    ::ORLUTIL::Trace::MethodText(method));        \
            namedRec_.Format(__VA_ARGS__);                                                        \
        }                                                                                         \
    } while (0)

// A console line of the calling file under the given method name.
#define BRANNIC_LOG_CONSOLE_AS(level, method, ...) \
    BRANNIC_NAMED_LOG(::ORLUTIL::Trace::TraceConsoleChannel(), level, __FILE__, method, __VA_ARGS__)
