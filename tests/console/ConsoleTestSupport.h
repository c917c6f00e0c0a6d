#pragma once
// The common ground of the console tests: a private data folder (XDG_CONFIG_HOME in a temporary folder),
// the program's unit registrations, the project data module, and the texts that would have reached the
// user (error boxes and plain message boxes), recorded instead of shown; an answerer of the skinned
// dialogs; and an SQL editor tab opened as the main window opens one.

#include "ClassMan.h"
#include "DialogTestSupport.h"
#include "Dialogs.h"
#include "ExceptionHandler.h"
#include "FreeTdsConfig.h"
#include "MSSQLServerList.h"
#include "SpTBXDialogs.h"
#include "Units.h"
#include "dmHelp2.h"
#include "dmMSSQL.h"
#include "frSQLEdit.h"
#include "xVTSkin.h"

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

class TConsoleTest : public ::testing::Test {
protected:
    TConsoleTest()
        : FErrorScope([this](const QString& m) { Errors << m; }),
          FMessageScope([this](const QString& m) { Messages << m; })
    {
        if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
            FOldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Temp.filePath(QStringLiteral("config"))));
        FOldName = ProgramName;
        ProgramName = QStringLiteral("Kelvaro");
        // Server enumeration (the connection wizard fills its server list with it) asks no one and reads
        // no FreeTDS configuration of the machine; a test that wants servers found points it at a Browser
        // responder of its own.
        ServerEnumSettings().BrowserAddress = QHostAddress();
        TFreeTdsEnvironment noFiles;
        noFiles.SystemFile = Temp.filePath(QStringLiteral("no-freetds.conf"));
        FreeTdsEnvironmentOverride() = noFiles;
        FUnits = std::make_unique<TUnitsScope>();
    }

    ~TConsoleTest() override
    {
        Data.reset();
        FUnits.reset();
        ProgramName = FOldName;
        if (FOldConfig)
            qputenv("XDG_CONFIG_HOME", *FOldConfig);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Creates the project data module: loads the scheme beside the test program and the (private) server
    // list and desktop settings.
    void StartProjectData() { Data = CreateProjectData<TMSSQLProjectData>(); }

    // The private data folder (Wendracor/Kelvaro under the temporary XDG_CONFIG_HOME).
    QString DataFolder() const { return Temp.filePath(QStringLiteral("config/Wendracor/Kelvaro")); }

    QTemporaryDir Temp;
    std::unique_ptr<TMSSQLProjectData> Data;
    QStringList Errors;   // what HandleException would have shown
    QStringList Messages; // what ShowMessage would have shown

private:
    TExceptionHandlerScope FErrorScope;
    TShowMessageScope FMessageScope;
    std::optional<QByteArray> FOldConfig;
    QString FOldName;
    std::unique_ptr<TUnitsScope> FUnits;
};

// Answers the skinned dialogs that come up once Answer has been called: each is handed to Seen first, then
// answered with the button captioned as last asked; a dialog without such a button is rejected.
class TDialogAnswerer {
public:
    explicit TDialogAnswerer(std::function<void(TSpTBXDialog*)> Seen) : FSeen(std::move(Seen))
    {
        FTimer.setInterval(0);
        QObject::connect(&FTimer, &QTimer::timeout, [this] { AnswerOpenDialog(); });
    }

    void Answer(const QString& Caption)
    {
        FCaption = Caption;
        FTimer.start();
    }

private:
    void AnswerOpenDialog()
    {
        auto* dialog = qobject_cast<TSpTBXDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible())
            return;
        FSeen(dialog);
        for (QPushButton* b : dialog->Buttons()) {
            if (b->text() == FCaption) {
                b->click();
                return;
            }
        }
        dialog->reject();
    }

    std::function<void(TSpTBXDialog*)> FSeen;
    QString FCaption;
    QTimer FTimer;
};

// What a tab of a tab bar reads, as a screen reader is told it: the text as drawn, shortcut marks taken out.
inline QString ShownTabText(QTabBar* Bar, int Index)
{
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(Bar);
    QAccessibleInterface* tab = bar ? bar->child(Index) : nullptr;
    return tab ? tab->text(QAccessible::Name) : QStringLiteral("<no tab %1>").arg(Index);
}

// An SQL editor tab as the main window makes one: a page of Tabs, the frame made through the class
// registry with the page as its owner, the trees skinned, then Open with the item.
inline TSQLEditFrame* OpenSQLEditTab(QTabWidget& Tabs, const IDataItemPtr& Item)
{
    auto* page = new QWidget;
    Tabs.addTab(page, QString());
    const auto* cls = ClassManager->GetClassOf<TCommonFrame, QWidget*>(QStringLiteral("sqleditor"));
    EXPECT_NE(cls, nullptr);
    auto* frame = dynamic_cast<TSQLEditFrame*>(cls->Create(page).release()); // the page owns it
    EXPECT_NE(frame, nullptr);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    SkinVirtualTrees(frame);
    frame->Open(Item, nullptr);
    Tabs.setCurrentWidget(page);
    QApplication::processEvents();
    return frame;
}
