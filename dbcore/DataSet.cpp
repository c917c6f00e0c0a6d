#include "DataSet.h"

bool TField::IsBlob() const
{
    switch (FDef.DataType) {
    case ftMemo:
    case ftWideMemo:
    case ftBlob:
        return true;
    default:
        return false;
    }
}

bool TField::IsNull() const
{
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex);
}

QVariant TField::Value() const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QVariant();
    return FDataSet->FieldValue(FIndex);
}

QString TField::AsString() const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QString();
    return FDataSet->FieldText(FIndex);
}

TField& TDataSet::Fields(int Index)
{
    KV_ASSERT(Index >= 0 && Index < FieldCount(), QStringLiteral("Field index %1 out of range").arg(Index));
    return FFields[size_t(Index)];
}

const TField& TDataSet::Fields(int Index) const
{
    KV_ASSERT(Index >= 0 && Index < FieldCount(), QStringLiteral("Field index %1 out of range").arg(Index));
    return FFields[size_t(Index)];
}

TField* TDataSet::FindField(const QString& Name)
{
    for (TField& f : FFields) {
        if (f.FieldName().compare(Name, Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

TField& TDataSet::FieldByName(const QString& Name)
{
    TField* f = FindField(Name);
    if (!f)
        throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(Name));
    return *f;
}

void TDataSet::SetFieldDefs(std::vector<TFieldDef> Defs)
{
    FFields.clear();
    FFields.reserve(Defs.size());
    for (size_t i = 0; i < Defs.size(); ++i)
        FFields.emplace_back(this, int(i), std::move(Defs[i]));
}

void TDataSet::CheckRow() const
{
    if (Eof())
        throw EDatabaseError(QStringLiteral("The data set has no current row."));
}
