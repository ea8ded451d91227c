// Linked into every test program of an AddressSanitizer build.
//
// Fontconfig keeps its font cache and pattern lists for the life of the process
// and frees none of it at exit; the leak checker reports those as leaks of
// every program that lays out text (the window tests). Qt's offscreen platform
// plugin likewise keeps its screen, cursor and their helpers for the life of the
// application, which the window tests never destroy. Only allocations made
// inside those two libraries are exempt.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libqoffscreen.so\n"; }
