// The program's managers inside a QCoreApplication whose thread runs the "ui"
// queue, with a scratch home (so the cache folder is a fresh one) and one
// service lab in lab-test mode.
#include "ResTestSupport.h"
#include "support/LabTestMain.h"

namespace
{
corvane::test::LabProcess* g_lab = nullptr;
}

corvane::test::LabProcess& restest::Lab()
{
    return *g_lab;
}

int main(int argc, char** argv)
{
    return testsupport::RunTestsWithLab(argc, argv, "res-home", g_lab);
}
