/*
 * Wraps QApplication with the program's start-up and shut-down steps. The command line is parsed
 * as the object is made; Init sets up the log, the resource pack and the string tables; RunGUI
 * keeps the main window on its stack around exec() and the life cycle's ExitAfterGUI.
 */
#include "src/GUI/src/shell/PCApplication.h"

#include <QMessageBox>

#include "src/GUI/src/log/Logger.h"
#include "src/GUI/src/shell/MainWindow.h"
#include "src/GUI/src/res/ResourcePack.h"
#include "src/logic/main/AppLifeCycle.h"
#include "src/logic/main/StartupSetting.h"

namespace
{
void ShowMissingPackBox()
{
    QMessageBox::critical(nullptr, "Error",
                          "Some critical files are missing or broken, please reinstall the program to solve "
                          "this problem.",
                          QMessageBox::Ok);
}

// Called when the resource pack fails to register; passing null to SetMissingPackNotice restores
// this default box.
void (*g_missingPackNotice)() = &ShowMissingPackBox;
}  // namespace

PCApplication::PCApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    AppStartupSetting().Parse(argc, argv);
}

void PCApplication::SetMissingPackNotice(void (*notice)())
{
    g_missingPackNotice = notice ? notice : &ShowMissingPackBox;
}

void PCApplication::Init(const std::string& logPath)
{
    // Before any worker thread exists: InitBeforeGUI starts them.
    CLogger::Instance().SetOutput(logPath.empty() ? CLogger::DefaultPath() : logPath,
                                  AppStartupSetting().GetLogLevel(), 1);
    __RegisterResource();
    __LoadTranslation();
}

bool PCApplication::__RegisterResource()
{
    if (ResNS::RegisterResourcePack())
        return true;
    // The program goes on without styles, pictures and texts.
    g_missingPackNotice();
    return false;
}

bool PCApplication::__LoadTranslation()
{
    // English: the texts shown are the keys themselves.
    if (AppStartupSetting().IsEnglish())
        return false;
    return ResNS::LoadStringTables();
}

int PCApplication::RunGUI()
{
    MainWindow window(this, nullptr);
    // The window still exists while ExitAfterGUI runs; it is destroyed only as RunGUI returns.
    const int result = exec();
    LOG_WRITE(LOG_LEVEL_DEBUG, "Application is close, now do atexit ------------------------------------");
    ManagerNS::CAppLifeCycle::Instance().ExitAfterGUI();
    return result;
}

void PCApplication::Quit()
{
    // Closing every window first runs MainWindow's close event, and with it __PrepareExit, before
    // the loop is told to end.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}
