// The program: the help data module, the project data module and the server window, then the message
// loop until the window closes; on the way out, the window first (its frames leave a live bus and its
// connections close), then the data modules, then the unit registrations.
#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "ServerMain.h"
#include "Units.h"
#include "dmHelp2.h"
#include "dmMSSQL.h"

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Whether Qt has a screen to show the window on: a display, or a platform chosen explicitly (in the
// environment or with -platform). Without one Qt would abort with its plugin message.
bool HasDisplay(int argc, char** argv)
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay(argc, argv)) {
        std::fputs("kelvaro: no display to show the window on; set DISPLAY or WAYLAND_DISPLAY, or choose a "
                   "platform with QT_QPA_PLATFORM.\n",
                   stderr);
        return 1;
    }
    QApplication app(argc, argv);
    const TUnitsScope units;
    ProgramName = QStringLiteral("Kelvaro");
    QApplication::setApplicationName(QStringLiteral("Kelvaro"));

    int result = 1;
    // Whatever stops the start is shown to the user rather than ending the program without a word.
    GuardCall([&] {
        const auto help = std::make_unique<TDataModuleHelp>();
        const std::unique_ptr<TMSSQLProjectData> data = CreateProjectData<TMSSQLProjectData>();
        auto form = std::make_unique<TServerMainForm>();
        form->show();
        result = QApplication::exec();
        form.reset();
    });
    return result;
}
