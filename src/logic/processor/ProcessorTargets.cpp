/*
 * Keeps the processors' optional targets override, read by Targets and written by SetTargets.
 */
#include "src/logic/processor/ProcessorTargets.h"

namespace ProcessorNS
{
namespace
{
IProcessorTargets* g_targets = nullptr;
}  // namespace

IProcessorTargets& Targets()
{
    // Null, the initial value, selects the program's own targets.
    return g_targets != nullptr ? *g_targets : ProgramTargets();
}

void SetTargets(IProcessorTargets* targets)
{
    g_targets = targets;
}
}  // namespace ProcessorNS
