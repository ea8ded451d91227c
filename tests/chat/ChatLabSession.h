#pragma once
// The broadcaster signed in at the service lab and live in the own channel,
// with the program's own managers, connections, processors and event hub; the
// streaming engine is the recording one (CORVANE_ENGINE_LIBRARY names it
// before the program starts). Shared by the chat tests and the chat benchmark.
#include <string>

namespace corvane
{
namespace test
{
class LabProcess;
}
}  // namespace corvane

namespace chattest
{
const int kSinger = 100001;
const int kOwnChannel = 500001;

// The audience of the lab's channels: `viewers` viewers saying and giving
// `chatPerSecond` lines and nothing else.
void SetAudience(const corvane::test::LabProcess& lab, int viewers, double chatPerSecond = 0);

// Signs in as the singer and goes live; runs the calling thread's Qt loop
// while it waits (bounded). Empty on success, else the step that failed.
// `enginePath` is the recording engine's library.
std::string GoLive(const corvane::test::LabProcess& lab, const char* enginePath);

// Leaves the channel and closes both connections.
void EndSession();
}  // namespace chattest
