// kelvaro-demo-servers: registers one server in the server list of a throwaway data folder, exactly as
// the server window's Add command does (the password scrambled as Kelvaro stores it), for
// scripts/run.sh --demo.
//   XDG_CONFIG_HOME=FOLDER KELVARO_DEMO_PASSWORD=PASSWORD kelvaro-demo-servers SERVER LOGIN
// The password comes from the environment, which only its owner can read; a command line is visible to
// every user of the machine. It refuses to run without XDG_CONFIG_HOME, and when the data folder holds a
// server list already, so that a user's own list is never written.
#include "AnsiText.h"
#include "MSSQLConnectProp.h"
#include "dmHelp2.h"
#include "dmMSSQL.h"
#include "xXML.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>
#include <memory>

namespace {

int Fail(const QString& Message)
{
    std::fprintf(stderr, "kelvaro-demo-servers: %s\n", qPrintable(Message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: XDG_CONFIG_HOME=FOLDER KELVARO_DEMO_PASSWORD=PASSWORD "
                             "kelvaro-demo-servers SERVER LOGIN\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME"))
        return Fail(QStringLiteral("XDG_CONFIG_HOME must name the throwaway folder to write into"));
    if (!qEnvironmentVariableIsSet("KELVARO_DEMO_PASSWORD"))
        return Fail(QStringLiteral("KELVARO_DEMO_PASSWORD is not set"));
    // The data module keeps pictures, which need a GUI application; none is shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString server = QString::fromLocal8Bit(argv[1]);
    const QString login = QString::fromLocal8Bit(argv[2]);
    try {
        ProgramName = QStringLiteral("Kelvaro");
        const std::unique_ptr<TMSSQLProjectData> data = CreateProjectData<TMSSQLProjectData>();
        const QString file = data->DataPath() + QStringLiteral("servers.xml");
        if (QFileInfo::exists(file))
            return Fail(QStringLiteral("%1 exists already; it is left as it is").arg(file));

        TMSSQLConnectProperties props;
        props.SetServer(server);
        props.SetLogin(login);
        props.SetPassword(qEnvironmentVariable("KELVARO_DEMO_PASSWORD"));
        TxmlNode* list = data->Servers()->FindNode("servers");
        if (!list)
            list = data->Servers()->Add("servers");
        TxmlNode* node = list->Add("server");
        node->SetValues("class", data->DefaultServerClass());
        node->SetValues("server", AnsiToWide(server.toUtf8()));
        props.Save(node);
        data->SaveServers();
    } catch (const Exception& e) {
        return Fail(e.Message());
    }
    return 0;
}
