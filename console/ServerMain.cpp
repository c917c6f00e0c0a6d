/*
 * Builds the server window's tree toolbar and registers a new server through the project's
 * connection wizard. The constructor puts a toolbar of three actions above the tree panel and
 * wires only Add to a handler. bnServerAddClick finds the wizard node in the project XML and runs
 * it on a fresh connection object. It drops blank or already listed server names, then appends a
 * server node, saves the list and publishes the change on the bus.
 */
#include "ServerMain.h"

#include "ExceptionHandler.h"
#include "MSSQLConnectProp.h"
#include "ResourceImages.h"
#include "VirtualTrees.h"
#include "dmProject.h"
#include "frTree.h"
#include "xXML.h"

#include <QBoxLayout>
#include <QToolBar>

TServerMainForm::TServerMainForm(QWidget* Parent) : TMainForm(QStringLiteral("ServerMainForm"), Parent)
{
    InitConsoleResources();
    tbTree = new QToolBar(pnTree);
    tbTree->setObjectName(QStringLiteral("tbTree"));
    tbTree->setMovable(false);
    tbTree->setFloatable(false);
    tbTree->setIconSize(QSize(24, 24));
    tbTree->setToolButtonStyle(Qt::ToolButtonIconOnly);
    const auto icon = [](const char* name) {
        return SvgIcon(QStringLiteral(":/console/%1.svg").arg(QLatin1String(name)));
    };
    bnServerAdd = tbTree->addAction(icon("server_add"), QStringLiteral("Add"));
    bnServerAdd->setObjectName(QStringLiteral("bnServerAdd"));
    bnServerAdd->setToolTip(QStringLiteral("Add a server"));
    connect(bnServerAdd, &QAction::triggered, this, Guard([this] { bnServerAddClick(); }));
    // These two have no command of their own: a server is removed from its popup menu in the tree.
    bnServerRemove = tbTree->addAction(icon("server_delete"), QStringLiteral("Remove"));
    bnServerRemove->setObjectName(QStringLiteral("bnServerRemove"));
    bnServerRemove->setEnabled(false);
    si2 = tbTree->addSeparator();
    si2->setObjectName(QStringLiteral("si2"));
    bnServerShowAll = tbTree->addAction(icon("server_view"), QStringLiteral("Show all"));
    bnServerShowAll->setObjectName(QStringLiteral("bnServerShowAll"));
    bnServerShowAll->setEnabled(false);
    // Index 0 puts the toolbar above the tree in the panel's layout; the cast assumes pnTree's
    // layout is a QBoxLayout.
    static_cast<QBoxLayout*>(pnTree->layout())->insertWidget(0, tbTree);
    TreeFrame->Tree->setFocus();
}

TServerMainForm::~TServerMainForm() = default;

void TServerMainForm::bnServerAddClick()
{
    KV_ASSERT(ConnectPropertiesClass, QStringLiteral("DB Connect properties class not defined"));
    TxmlNode* connectNode = ProjectData->XML()->FindNode("connect");
    TxmlNode* wizard = connectNode ? connectNode->FindNode("wizard") : nullptr;
    // Without a "connect" node holding a "wizard" node, the button does nothing.
    if (!wizard)
        return;
    // The connection object is destroyed when the click ends; only what Save writes into the node
    // outlasts it.
    const std::unique_ptr<TDBConnectProperties> props = ConnectPropertiesClass->Create();
    if (!ProjectData->RunWizard(wizard, props.get()))
        return;
    // The wizard refuses a blank name; nothing blank is ever written to the list.
    if (props->Server().trimmed().isEmpty())
        return;
    const AnsiString name = props->Server().toUtf8();
    TxmlNode* servers = ProjectData->Servers();
    // A listed server of the same name ends the click with nothing changed.
    if (servers->GetNodeAttr("servers\\server", "server", name))
        return;
    TxmlNode* list = servers->FindNode("servers");
    // Whether the "servers" node was made here decides what a failure removes: the whole new list,
    // or only the new server node.
    const bool newList = !list;
    if (newList)
        list = servers->Add("servers");
    TxmlNode* node = list->Add("server");
    try {
        node->SetValues("class", ProjectData->DefaultServerClass());
        node->SetValues("server", AnsiToWide(name));
        props->Save(node);
        ProjectData->SaveServers();
    } catch (...) {
        // The list in memory stays what the file holds.
        if (newList)
            list->Remove();
        else
            node->Remove();
        // The exception goes on to the caller once the node is taken out again.
        throw;
    }
    // Without a bus the server is still saved, but nothing is announced.
    if (Bus)
        Bus->Publish(QStringLiteral("servers.change"), ObjectToVariant(node));
}
