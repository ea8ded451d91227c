// The room windows of the broadcast page in a QApplication (offscreen) whose
// thread runs the "ui" queue, with a scratch home and one service lab for the
// pictures, gift lists and missions they read.
#include "res/ResTestSupport.h"
#include "support/LabTestMain.h"
#include "support/WindowTestKit.h"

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
    return testsupport::RunTestsWithLab(argc, argv, "live-home", g_lab,
                                        [](int&, char**)
                                        {
                                            testsupport::GuiApp();
                                            return std::unique_ptr<QCoreApplication>();
                                        });
}
