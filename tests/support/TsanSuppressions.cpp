// Linked into every test program of a ThreadSanitizer build.
//
// Qt and cpp-httplib are system libraries built without ThreadSanitizer: Qt's
// event queue and httplib's worker hand-offs lock in ways the checker cannot
// see, so memory calls made from inside them read as races with no frame of
// ours. Only calls made from inside those libraries are exempt; our own code on
// both sides of every hand-over is still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libcpp-httplib.so\n";
}
