// Linked into every test program. CTest's per-test environment list is split at
// its semicolons by test discovery, so the settings every test program needs are
// put in place here, before main, from compile definitions. A value already set
// by the caller (a run by hand, an Xvfb test choosing its platform) wins.
#include <stdlib.h>

namespace
{
struct TestEnvironment
{
    TestEnvironment()
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        // Tests may run as root, where the web engine's sandbox cannot start.
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        ::setenv("CORVANE_SOURCE_DIR", CORVANE_TEST_SOURCE_DIR, 0);
        ::setenv("CORVANE_BINARY_DIR", CORVANE_TEST_BINARY_DIR, 0);
    }
};
const TestEnvironment environment;
}  // namespace
