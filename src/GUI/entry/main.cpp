// The program's entry: application object and command line, life-cycle object,
// log, resource pack and texts, the managers, then the main window around the
// event loop (ProgramEntry.h).
#include "src/GUI/src/shell/ProgramEntry.h"

int main(int argc, char** argv)
{
    return RunProgram(argc, argv);
}
