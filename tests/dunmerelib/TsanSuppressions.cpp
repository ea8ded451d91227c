// The loopback store runs on cpp-httplib, a system library built without
// ThreadSanitizer: its worker threads' hand-offs are invisible to the
// sanitizer, which then reports races on memory calls made by that library
// itself (no frame of ours). Only calls made from inside it are exempt;
// everything of the transfer engine and the store's own code stays checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libcpp-httplib.so\n";
}
