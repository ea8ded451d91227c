#pragma once
// The task tests wait on the shared Qt loop helpers, with a 20 s limit of their own.
#include "support/QtWait.h"

namespace tasktest
{
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    return testsupport::PumpUntil(condition, limit);
}

using testsupport::PumpFor;
}  // namespace tasktest
