// Linked into every test program of a ThreadSanitizer build, and into the lab.
//
// Qt, cpp-httplib, OpenSSL and PulseAudio are system libraries built without
// ThreadSanitizer: Qt's event queue, Qt's image conversions that it splits
// over its thread pool (large pictures), httplib's worker hand-offs, OpenSSL's
// shared certificate store (reference counts and cached fields updated with
// atomics) and PulseAudio's process-wide mutexes (made on first use by whichever
// thread comes first and handed to the others through an atomic pointer: the
// engine's microphone and speaker threads open their streams at the same
// moment) synchronise in ways the checker cannot see, so memory calls made
// from inside them read as races with no frame of ours. Only calls made from
// inside those libraries are exempt; our own code on both sides of every
// hand-over is still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libcpp-httplib.so\n"
           "called_from_lib:libcrypto.so.3\n"
           "called_from_lib:libssl.so.3\n"
           "called_from_lib:libpulse.so.0\n"
           "called_from_lib:libpulse-simple.so.0\n"
           "called_from_lib:libpulsecommon-\n";
}
