// The program's entry: application object and command line, life-cycle object,
// log, resource pack and texts, the managers, then the main window around the
// event loop.
#include <QCoreApplication>

#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/web/ClientSchemeHandler.h"
#include "src/logic/main/AppLifeCycle.h"

int main(int argc, char** argv)
{
    // The web views share one GL context, and the sign-in window's scheme must
    // be known before the browser engine starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ClientSchemeHandler::RegisterScheme();

    int result = 0;
    {
        PCApplication app(argc, argv);
        ManagerNS::CAppLifeCycle& life = ManagerNS::CAppLifeCycle::Instance();
        app.Init();
        life.InitBeforeGUI();
        result = app.RunGUI();
    }
    return result;
}
