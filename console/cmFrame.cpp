/*
 * Ties a frame to the tab page that holds it and to a server's connection. TabControl walks up
 * from the parent page to the first QTabWidget and accepts it only when the page is one of its
 * tabs. Caption, SetCaption, SetImageName and Active all rest on that lookup, so outside a tab
 * they change nothing or give empty results. Open sets the picture, then Bind pins the server item
 * and takes its connection.
 */
#include "cmFrame.h"

#include "DBConnectProp.h"
#include "dmProject.h"
#include "xUtils.h"

#include <QTabWidget>

TCommonFrame::TCommonFrame(QWidget* AOwner) : QWidget(AOwner) {}

TCommonFrame::~TCommonFrame() = default;

void TCommonFrame::SetProperties(TDBConnectProperties* Value)
{
    FProperties = Value;
}

QWidget* TCommonFrame::TabPage() const
{
    QWidget* page = parentWidget();
    return TabControl() ? page : nullptr;
}

QTabWidget* TCommonFrame::TabControl() const
{
    QWidget* page = parentWidget();
    if (!page)
        return nullptr;
    // The page widget sits in the tab control's stack, which sits in the tab control.
    for (QWidget* w = page->parentWidget(); w; w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w))
            return tabs->indexOf(page) >= 0 ? tabs : nullptr;
    return nullptr;
}

QString TCommonFrame::Caption() const
{
    return TabControl() ? FCaption : QString();
}

void TCommonFrame::SetCaption(const QString& Value)
{
    QTabWidget* tabs = TabControl();
    if (!tabs)
        return;
    FCaption = Value;
    // The tab's own text is the literal form: "&" would otherwise mark a shortcut letter.
    tabs->setTabText(tabs->indexOf(parentWidget()), LiteralCaption(Value));
}

void TCommonFrame::SetImageName(const QString& Value)
{
    // The name is kept even without a tab or project data; only the icon is skipped.
    FImageName = Value;
    QTabWidget* tabs = TabControl();
    if (!tabs || !ProjectData)
        return;
    const int index = ProjectData->FindImageIndex(ProjectData->ilTree, Value);
    tabs->setTabIcon(tabs->indexOf(parentWidget()), index >= 0 ? ProjectData->ilTree.Icon(index) : QIcon());
}

bool TCommonFrame::Active() const
{
    QTabWidget* tabs = TabControl();
    return tabs && tabs->currentWidget() == parentWidget();
}

void TCommonFrame::SetActive(bool) {}

void TCommonFrame::Open(const IDataItemPtr& DataItem, TxmlNode*)
{
    // The picture is set before the cast, so an item without a server provider still changes the
    // tab's icon.
    SetImageName(DataItem ? DataItem->ImageName() : QString());
    Bind(As<IServerProvider>(DataItem)->Server());
}

void TCommonFrame::Bind(IServerDataItemPtr Server)
{
    // The connection is fetched before anything is assigned, so a GetConnect that raises leaves
    // the pinned item and Properties as they were.
    TDBConnectProperties* connect = Server ? Server->GetConnect() : nullptr;
    FServerItem = std::move(Server);
    SetProperties(connect);
}
