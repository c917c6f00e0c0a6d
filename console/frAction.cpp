#include "frAction.h"

#include "ClassMan.h"
#include "Exceptions.h"
#include "cmTableFrame.h"
#include "dmProject.h"
#include "xUtils.h"
#include "xVTSkin.h"
#include "xXML.h"

#include <QGridLayout>
#include <QTabWidget>

namespace {

// Keeps a widget and its children from painting while it is rebuilt; painting resumes on every path.
// What it restores is the widget's own setting: a widget whose parent holds painting stays held by the
// parent, and one held explicitly before stays held.
class TPaintLock {
public:
    explicit TPaintLock(QWidget* Widget)
        : FWidget(Widget), FWasHeld(Widget->testAttribute(Qt::WA_ForceUpdatesDisabled))
    {
        FWidget->setUpdatesEnabled(false);
    }
    ~TPaintLock()
    {
        if (!FWasHeld)
            FWidget->setUpdatesEnabled(true);
    }
    TPaintLock(const TPaintLock&) = delete;
    TPaintLock& operator=(const TPaintLock&) = delete;

private:
    QWidget* FWidget;
    bool FWasHeld;
};

// Attribute values of the scheme compare without regard to the case of A-Z.
bool SameTextAZ(const QString& A, const QString& B)
{
    if (A.size() != B.size())
        return false;
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < A.size(); ++i)
        if (fold(A.at(i).unicode()) != fold(B.at(i).unicode()))
            return false;
    return true;
}

// Every widget placed on a sheet fills it; later ones lie on top of earlier ones.
void PlaceOn(QWidget* Sheet, QWidget* Widget)
{
    auto* layout = qobject_cast<QGridLayout*>(Sheet->layout());
    if (!layout) {
        layout = new QGridLayout(Sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(Widget, 0, 0);
}

TxmlNode* FindAction(const QString& Name)
{
    TxmlNode* actions = ProjectData ? ProjectData->XML()->FindNode("actions") : nullptr;
    if (!actions)
        return nullptr;
    for (int i = 0; i < actions->Count(); ++i) {
        TxmlNode* action = actions->Nodes(i);
        if (action->IsName("action") && SameTextAZ(action->GetValues("name"), Name))
            return action;
    }
    return nullptr;
}

} // namespace

namespace frAction {

TPageItem::TPageItem(QWidget* AParent) : QWidget(AParent) {}

void TPageItem::Place(QWidget* Widget)
{
    PlaceOn(this, Widget);
}

} // namespace frAction

TActionFrame::TActionFrame(QWidget* AOwner) : TCommonFrame(AOwner) {}

TActionFrame::~TActionFrame() = default;

IDataItemPtr TActionFrame::FindObjectItem(const IDataItemPtr& DataItem)
{
    for (IDataItemPtr item = DataItem; item; item = item->GetParent())
        if (Supports<IObjectDataItem>(item))
            return item;
    return nullptr;
}

bool TActionFrame::Accept(const IDataItemPtr& DataItem, TxmlNode*)
{
    const IDataItemPtr object = FindObjectItem(DataItem);
    return object && object->Caption() == FObjectName;
}

void TActionFrame::Open(const IDataItemPtr& DataItem, TxmlNode* Scheme)
{
    TCommonFrame::Open(DataItem, Scheme);
    const IDataItemPtr object = FindObjectItem(DataItem);
    KV_ASSERT(object, QStringLiteral("Object item not found"));
    FObjectName = object->Caption();
    SetCaption(FObjectName);

    const QString name = Scheme ? Scheme->GetValues("action") : QString();
    TxmlNode* action = FindAction(name);
    KV_ASSERT(action, QStringLiteral("Action ") + name + QStringLiteral(" not defined"));
    Build(action);
}

void TActionFrame::Build(TxmlNode* Node)
{
    TPaintLock lock(this);
    FPages = nullptr;
    BuildPages(this, Node, true);
}

void TActionFrame::BuildPages(QWidget* Parent, TxmlNode* Node, bool Top)
{
    auto* tabs = new QTabWidget(Parent);
    tabs->setTabPosition(Top ? QTabWidget::North : QTabWidget::South);
    tabs->setDocumentMode(true);
    PlaceOn(Parent, tabs);
    if (Parent == this)
        FPages = tabs;

    for (int i = 0; i < Node->Count(); ++i) {
        TxmlNode* page = Node->Nodes(i);
        if (!page->IsName("page"))
            continue;
        auto* item = new TPageItem;
        const int index = tabs->addTab(item, QString());
        const QString name = page->GetValues("name");
        // The tab is named before its page loads, so a page that fails to load is still recognisable.
        item->Node = page;
        tabs->setTabText(index, LiteralCaption(page->GetValues("caption")));
        if (!name.startsWith(u'@')) {
            const TCommonTableFrameClass* cls =
                ClassManager ? ClassManager->GetClassOf<TCommonTableFrame, QWidget*>(name) : nullptr;
            KV_ASSERT(cls, QStringLiteral("Frame for page ") + name + QStringLiteral(" not found"));
            std::unique_ptr<TCommonTableFrame> frame = cls->Create(item);
            item->Frame = frame.get();
            item->Place(frame.release()); // owned by the sheet from here on
            SkinVirtualTrees(item->Frame);
            item->Frame->Init();
            item->Frame->DoRefresh();
        }
        if (page->FindNode("page"))
            BuildPages(item, page, !Top);
    }
}

bool TActionFrame::Go(const QString&)
{
    return true;
}

void InitActionFrame()
{
    RegisterNamedClass(QStringLiteral("ObjectAction"), FrameClassOf<TActionFrame>());
}
