/*
 * Shows a table's triggers in a grid above an SQL editor that holds the focused trigger's text.
 * DoRefresh reads the list and resets FLastNode. Focusing a row then calls ViewFocusChanged, which
 * copies that trigger's SQL into the editor once for each newly focused row.
 */
#include "frTableTriggers.h"

#include "frSQLEditor.h"

#include <QSplitter>
#include <QVBoxLayout>

TTableTriggersFrame::TTableTriggersFrame(QWidget* AOwner)
    : TCommonTableGridFrame(AOwner), sp1(new QSplitter(Qt::Vertical, this)), Editor(new TSQLEditorFrame(sp1))
{
    // The grid goes above the editor; the splitter shares the page's height between them.
    layout()->removeWidget(View);
    sp1->addWidget(View);
    sp1->addWidget(Editor);
    sp1->setHandleWidth(5);
    sp1->setChildrenCollapsible(false);
    // With stretch factors 1 and 2, the editor takes two thirds of any height the splitter grows
    // by.
    sp1->setStretchFactor(0, 1);
    sp1->setStretchFactor(1, 2);
    layout()->addWidget(sp1);
    Editor->SetLexerVariant(lvFromSections);
    View->OnFocusChanged = [this](TDataGrid* Sender, const QModelIndex& Node, int Column) {
        ViewFocusChanged(Sender, Node, Column);
    };
}

TTableTriggersFrame::~TTableTriggersFrame()
{
    // The handler goes first, so clearing the grid cannot reach ViewFocusChanged on a frame being
    // destroyed.
    View->OnFocusChanged = nullptr;
    View->Clear(); // no row may outlive the list it shows
    FTriggers.reset();
}

void TTableTriggersFrame::Init()
{
    TCommonTableGridFrame::Init();
    Editor->SetProperties(Properties());
}

void TTableTriggersFrame::InitColumns()
{
    AddColumn(ctString, QStringLiteral("Name"));
    AddColumn(ctString, QStringLiteral("Event"));
    AddColumn(ctString, QStringLiteral("Type"));
    AddColumn(ctBoolean, QStringLiteral("For each row"));
}

QString TTableTriggersFrame::GetCellText(const QModelIndex& Node, int Column)
{
    if (!FTriggers || Node.row() >= FTriggers->Count())
        return QString();
    const TDBTrigger& trigger = *FTriggers->GetItem(Node.row());
    switch (Column) {
    case 1:
        return trigger.Name;
    case 2:
        // at() throws for a value of 4 or more; value 0 shows an empty cell.
        return QString::fromLatin1(TriggerEventNames.at(size_t(trigger.Event)));
    case 3:
        return QString::fromLatin1(TriggerTypeNames.at(size_t(trigger.TriggerType)));
    case 4:
        return trigger.EachRow ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return QString();
    }
}

void TTableTriggersFrame::DoRefresh()
{
    std::unique_ptr<TDBTriggerList> triggers = Properties()->GetTriggers(TableName());
    // The server answers again: the editor's table list may be fetched again after a failure.
    Editor->RetryTableList();
    const int count = triggers->Count();
    ResetRows(count, [&] {
        // This is reset along with the new list. If row 0 was shown before (FLastNode 0), focusing
        // row 0 below would otherwise keep the old trigger's text.
        FLastNode = -1;
        FTriggers = std::move(triggers);
    });
    View->SetFocusedNode(View->Node(0));
}

void TTableTriggersFrame::ViewFocusChanged(TDataGrid*, const QModelIndex& Node, int)
{
    // An invalid index, or a row past the end of the list or with no list, leaves the editor's
    // text untouched.
    if (!Node.isValid() || Node.row() == FLastNode || !FTriggers || Node.row() >= FTriggers->Count())
        return;
    FLastNode = Node.row();
    Editor->SetSQL(FTriggers->GetItem(Node.row())->SQL);
}

void InitTableTriggersFrame()
{
    RegisterNamedClass(QStringLiteral("TableTriggers"), TableFrameClassOf<TTableTriggersFrame>());
}
