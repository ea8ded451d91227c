// Processor logic runs on the "ui" queue, which runs from a Qt event loop: these
// tests live inside a QCoreApplication created on the main thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
