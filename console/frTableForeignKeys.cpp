/*
 * Shows a table's foreign keys as grid rows. DoRefresh reads the whole list from the connection's
 * properties and hands it to ResetRows with the new row count. GetCellText then reads each cell
 * from that list by row.
 */
#include "frTableForeignKeys.h"

TTableForeignKeysFrame::~TTableForeignKeysFrame()
{
    View->Clear(); // no row may outlive the list it shows
    FKeys.reset();
}

void TTableForeignKeysFrame::InitColumns()
{
    AddColumn(ctString, QStringLiteral("Columns"));
    AddColumn(ctString, QStringLiteral("Foreign table"));
    AddColumn(ctString, QStringLiteral("Foreign columns"));
    AddColumn(ctString, QStringLiteral("Update rule"));
    AddColumn(ctString, QStringLiteral("Delete rule"));
}

QString TTableForeignKeysFrame::GetCellText(const QModelIndex& Node, int Column)
{
    // A row at or past the list's end, for example row 3 of three keys, or no list at all, gives
    // an empty cell.
    if (!FKeys || Node.row() >= FKeys->Count())
        return QString();
    const TDBForeignKey& key = *FKeys->GetItem(Node.row());
    // Cases 1 to 5 follow the order in which InitColumns adds the columns; any other number gives
    // an empty text.
    switch (Column) {
    case 1:
        return key.Columns;
    case 2:
        return key.ForeignTable;
    case 3:
        return key.ForeignColumns;
    case 4:
        return key.UpdateRule;
    case 5:
        return key.DeleteRule;
    default:
        return QString();
    }
}

void TTableForeignKeysFrame::DoRefresh()
{
    std::unique_ptr<TDBForeignKeyList> keys = Properties()->GetForeignKeys(TableName());
    const int count = keys->Count();
    ResetRows(count, [&] { FKeys = std::move(keys); });
    View->SetFocusedNode(View->Node(0));
}

void InitTableForeignKeysFrame()
{
    RegisterNamedClass(QStringLiteral("TableForeignKeys"), TableFrameClassOf<TTableForeignKeysFrame>());
}
