#include "src/GUI/src/shell/ProgramEntry.h"

#include <QCoreApplication>
#include <QTimer>

#include "src/GUI/src/shell/PCApplication.h"
#include "src/GUI/src/web/ClientSchemeHandler.h"
#include "src/logic/main/AppLifeCycle.h"

int RunProgram(int& argc, char** argv, const ProgramHooks& hooks)
{
    // The web views share one GL context, and the sign-in window's scheme must
    // be known before the browser engine starts.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    ClientSchemeHandler::RegisterScheme();

    PCApplication app(argc, argv);
    if (hooks.beforeInit)
        hooks.beforeInit(app);
    ManagerNS::CAppLifeCycle& life = ManagerNS::CAppLifeCycle::Instance();
    app.Init(hooks.logPath);
    life.InitBeforeGUI();
    if (hooks.firstTask)
        QTimer::singleShot(0, &app, [&app, &hooks] { hooks.firstTask(app); });
    return app.RunGUI();
}
