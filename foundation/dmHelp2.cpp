/*
 * Builds the help popup menu and wires its items to handlers that open the help file, a mail link,
 * the web site or the About dialog. It also creates the language texts. ProgramName and
 * HelpLinks() are read each time an item is clicked, so later changes still reach the links. The
 * first module constructed registers itself in DataModuleHelp, and GetLang reaches its Lang
 * through that pointer.
 */
#include "dmHelp2.h"

#include "ExceptionHandler.h"
#include "ResourceImages.h"
#include "UniAboutDlg.h"
#include "cmDialog.h"
#include "xLang2009.h"
#include "xUtils.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

QString ProgramName;
TDataModuleHelp* DataModuleHelp = nullptr;

THelpLinks& HelpLinks()
{
    // A function-local static is built on the first call. The product can change its fields before
    // any click, and each click reads the current values.
    static THelpLinks links;
    return links;
}

TLang* GetLang()
{
    return DataModuleHelp != nullptr ? DataModuleHelp->Lang.get() : nullptr;
}

namespace {

// The action is a child of owner, so it is freed with the module. A null image leaves the action
// without an icon.
QAction* MakeItem(QObject* owner, const char* name, const QString& caption, const char* image)
{
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(name));
    if (image != nullptr)
        action->setIcon(SvgIcon(QLatin1String(image)));
    return action;
}

QAction* MakeSeparator(QObject* owner)
{
    auto* action = new QAction(owner);
    action->setSeparator(true);
    return action;
}

} // namespace

TDataModuleHelp::TDataModuleHelp(QObject* parent) : QObject(parent), pmHelp(std::make_unique<QMenu>())
{
    setObjectName(QStringLiteral("DataModuleHelp"));
    pmHelp->setObjectName(QStringLiteral("pmHelp"));

    miHelp = MakeItem(this, "miHelp", QStringLiteral("Help"), ":/icons/help.svg");
    miHelp->setShortcut(QKeySequence(Qt::Key_F1));
    miLang = MakeItem(this, "miLang", QStringLiteral("Language"), nullptr);
    // The submenu is a child of pmHelp, so it is freed with the popup menu that the unique_ptr
    // owns.
    auto* langMenu = new QMenu(pmHelp.get());
    langMenu->setObjectName(QStringLiteral("miLangMenu"));
    miLang->setMenu(langMenu);
    miLang->setVisible(false);
    miWriteUs = MakeItem(this, "miWriteUs", QStringLiteral("Contact Us"), ":/icons/contact.svg");
    miWebSite = MakeItem(this, "miWebSite", QStringLiteral("Web Site"), ":/icons/website.svg");
    miAbout = MakeItem(this, "miAbout", QStringLiteral("About"), ":/icons/information.svg");
    // The separators are children of the module like the items. The order of this list is the
    // order of the menu.
    pmHelp->addActions(
        {miHelp, miLang, MakeSeparator(this), miWriteUs, miWebSite, MakeSeparator(this), miAbout});

    // miLang gets no handler here; it only carries its submenu.
    connect(miHelp, &QAction::triggered, this, Guard([this] { miHelpClick(); }));
    connect(miWriteUs, &QAction::triggered, this, Guard([this] { miWriteUsClick(); }));
    connect(miWebSite, &QAction::triggered, this, Guard([this] { miWebSiteClick(); }));
    connect(miAbout, &QAction::triggered, this, Guard([this] { miAboutClick(); }));

    // A hidden action's shortcut is inactive, so F1 does nothing without the help file.
    const bool hasHelp = QFileInfo(HelpFileName()).isFile();
    miHelp->setVisible(hasHelp);
    miHelp->setEnabled(hasHelp);

    Lang = std::make_unique<TLang>(GetExeFolder() + QStringLiteral("Lang/"));
    // Only the first instance registers. A later instance keeps its own Lang, but GetLang never
    // reaches it.
    if (DataModuleHelp == nullptr)
        DataModuleHelp = this;
}

TDataModuleHelp::~TDataModuleHelp()
{
    // The pointer is cleared only when this is the registered instance, so destroying a second
    // module leaves the first one reachable.
    if (DataModuleHelp == this)
        DataModuleHelp = nullptr;
}

QString TDataModuleHelp::HelpFileName()
{
    // No separator is added between folder and name, as with "Lang/" above.
    return GetExeFolder() + ProgramName + QStringLiteral(".chm");
}

void TDataModuleHelp::miHelpClick()
{
    ShellOpenFile(HelpFileName(), QString(), QString(), 5);
}

void TDataModuleHelp::miAboutClick()
{
    ShowAboutDialog();
}

void TDataModuleHelp::miWebSiteClick()
{
    // The name is percent-encoded so that blanks and reserved characters stay inside one path
    // segment: "My Tool" gives WebAddress + "My%20Tool/".
    ShellOpenFile(HelpLinks().WebAddress + QString::fromLatin1(QUrl::toPercentEncoding(ProgramName)) +
                      QStringLiteral("/"),
                  QString(), QString(), 5);
}

void TDataModuleHelp::miWriteUsClick()
{
    // The subject is encoded the same way: "My Tool" gives "?subject=My%20Tool".
    ShellOpenFile(QStringLiteral("mailto:") + HelpLinks().SupportMail + QStringLiteral("?subject=") +
                      QString::fromLatin1(QUrl::toPercentEncoding(ProgramName)),
                  QString(), QString(), 5);
}

void TDataModuleHelp::LangClick(QObject* Sender)
{
    if (Sender == nullptr)
        return;
    // mid(2) drops the "mi" prefix: an item named "miEnglish" selects "English".
    Lang->SetLanguage(Sender->objectName().mid(2));
    if (QWidget* main = FindMainWindow())
        Lang->Translate(main);
    // The main window is translated first, then the module's own actions, which are its children.
    Translate();
}

void TDataModuleHelp::Translate()
{
    Lang->Translate(this);
}
