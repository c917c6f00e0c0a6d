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

namespace {

bool IsIntegerType(TFieldType Type)
{
    return Type == ftBoolean || Type == ftByte || Type == ftSmallint || Type == ftInteger ||
           Type == ftLargeint;
}

} // namespace

qint64 TField::AsLargeInt() const
{
    if (!IsIntegerType(FDef.DataType))
        throw EDatabaseError(QStringLiteral("Field '%1' is not an integer field").arg(FDef.Name));
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex) ? 0 : FDataSet->FieldLargeInt(FIndex);
}

double TField::AsFloat() const
{
    if (FDef.DataType != ftFloat && FDef.DataType != ftSingle && !IsIntegerType(FDef.DataType))
        throw EDatabaseError(QStringLiteral("Field '%1' is not a numeric field").arg(FDef.Name));
    FDataSet->CheckRow();
    return FDataSet->FieldIsNull(FIndex) ? 0.0 : FDataSet->FieldFloat(FIndex);
}

QStringView TField::AsText(QString& Buffer) const
{
    FDataSet->CheckRow();
    if (FDataSet->FieldIsNull(FIndex))
        return QStringView();
    return FDataSet->FieldTextView(FIndex, Buffer);
}

qint64 TDataSet::FieldLargeInt(int Index) const
{
    return FieldValue(Index).toLongLong();
}

double TDataSet::FieldFloat(int Index) const
{
    return FieldValue(Index).toDouble();
}

QStringView TDataSet::FieldTextView(int Index, QString& Buffer) const
{
    Buffer = FieldText(Index);
    return Buffer;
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

void TDataSet::RaiseNoRow()
{
    throw EDatabaseError(QStringLiteral("The data set has no current row."));
}
