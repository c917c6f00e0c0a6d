/*
 * Shows the columns of one database object in a grid page. DoRefresh reads the column list through
 * the connection and hands it over while the grid has no rows. InitColumns adds one grid column
 * for each visible row of ColumnDefs and stores that row number in the column's Tag. GetCellText
 * turns a grid row and a column's Tag into text through ColumnDefText.
 */
#include "cmTableColumns.h"

namespace {

QString BoolText(bool Value)
{
    return Value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString ColumnDefText(int Row, const TDBColumn& Column)
{
    switch (Row) {
    case 1:
        return Column.Field;
    case 2:
        return Column.Origin;
    case 3:
        return Column.Datatype;
    case 4:
        return BoolText(Column.IsKey);
    case 5:
        // A tick under "Not null" means the column does not allow nulls, so the flag is negated.
        return BoolText(!Column.IsNull);
    case 6:
        return Column.DefaultValue;
    case 7:
        return Column.Comment;
    default:
        return QString();
    }
}

TCommonTableColumnsFrame::~TCommonTableColumnsFrame()
{
    View->Clear(); // no row may outlive the list it shows
    FColumns.reset();
}

void TCommonTableColumnsFrame::InitColumns()
{
    for (int row : VisibleColumns()) {
        // The rows are numbered from 1, so row 1 ("Name") is element 0; at() throws for a row
        // outside 1 to 7.
        const TColumnDef& def = ColumnDefs.at(size_t(row - 1));
        AddColumn(def.ColumnType, QString::fromLatin1(def.Caption))->Tag = row;
    }
}

QString TCommonTableColumnsFrame::GetCellText(const QModelIndex& Node, int Column)
{
    const TDataColumn* column = View->Column(Column);
    // With no list yet, before the first refresh, every cell is empty.
    if (!FColumns || !column || Node.row() >= FColumns->Count())
        return QString();
    return ColumnDefText(column->Tag, *FColumns->GetItem(Node.row()));
}

void TCommonTableColumnsFrame::DoRefresh()
{
    std::unique_ptr<TDBColumnList> columns = Properties()->GetColumns(TableName());
    const int count = columns->Count();
    // The new list becomes FColumns only inside ResetRows, while the grid shows no rows. The count
    // is read first because the move empties columns.
    ResetRows(count, [&] { FColumns = std::move(columns); });
    View->SetFocusedNode(View->Node(0));
}
