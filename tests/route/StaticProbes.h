#pragma once
// Processors registered by static_registrations.cpp, one per connection router.
#include "RecordingProcessor.h"

namespace routetest
{
enum : unsigned char
{
    PROBE_COMMAND = 250,  // unused on every connection
};

class CAuthProbe : public CRecordingProcessor
{
};
class CChannelProbe : public CRecordingProcessor
{
};
class COAuthProbe : public CRecordingProcessor
{
};
}  // namespace routetest
