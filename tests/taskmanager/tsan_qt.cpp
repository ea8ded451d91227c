// Qt is not built for ThreadSanitizer and its event queue locks with raw futexes,
// which the checker cannot see: what Qt itself does to its queue from two
// threads reads as a race. Ignore memory calls made from inside QtCore only;
// our own code on both sides of every hand-over is still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n";
}
