/*
 * Shows a table's indexes. DoRefresh reads them and joins each index's column names once, so
 * GetCellText only looks up FColumnTexts by row and never walks the column lists while painting.
 */
#include "frTableIndexes.h"

TTableIndexesFrame::~TTableIndexesFrame()
{
    View->Clear(); // no row may outlive the list it shows
    FIndexes.reset();
}

void TTableIndexesFrame::InitColumns()
{
    AddColumn(ctString, QStringLiteral("Name"));
    AddColumn(ctString, QStringLiteral("Columns"));
    AddColumn(ctBoolean, QStringLiteral("Unique"));
}

QString TTableIndexesFrame::GetCellText(const QModelIndex& Node, int Column)
{
    if (!FIndexes || Node.row() >= FIndexes->Count())
        return QString();
    const TDBIndex& index = *FIndexes->GetItem(Node.row());
    switch (Column) {
    case 1:
        return index.Name;
    case 2:
        return FColumnTexts.value(Node.row());
    case 3:
        return index.IsUnique ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return QString();
    }
}

void TTableIndexesFrame::DoRefresh()
{
    std::unique_ptr<TDBIndexList> indexes = Properties()->GetIndexes(TableName());
    QStringList texts;
    for (int i = 0; i < indexes->Count(); ++i) {
        const TDBIndex& index = *indexes->GetItem(i);
        QStringList names;
        // An index with no column list gives an empty text; columns A then B give "A,B".
        for (int k = 0; index.Columns && k < index.Columns->Count(); ++k)
            names << index.Columns->GetItem(k)->Field;
        texts << names.join(u',');
    }
    // The list and its texts are swapped in together, so their rows stay matched; a failed read
    // above leaves both as they were.
    const int count = indexes->Count();
    ResetRows(count, [&] {
        FIndexes = std::move(indexes);
        FColumnTexts = std::move(texts);
    });
}

void InitTableIndexesFrame()
{
    RegisterNamedClass(QStringLiteral("TableIndexes"), TableFrameClassOf<TTableIndexesFrame>());
}
