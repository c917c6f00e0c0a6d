#pragma once
// A data set of values written in the test: rows as QVariants, one field definition per column.

#include "DataSet.h"

#include <QVariantList>
#include <vector>

// It offers no arrays: bulk readers get its rows through the base class's row copies.
class TValueDataSet final : public TDataSet {
public:
    TValueDataSet(std::vector<TFieldDef> Defs, std::vector<QVariantList> Rows) : FRows(std::move(Rows))
    {
        SetFieldDefs(std::move(Defs));
    }
    bool Eof() const override { return FRow >= FRows.size(); }
    void Next() override { ++FRow; }

protected:
    bool FieldIsNull(int Index) const override { return Cell(Index).isNull(); }
    QVariant FieldValue(int Index) const override { return Cell(Index); }
    QString FieldText(int Index) const override { return Cell(Index).toString(); }

private:
    const QVariant& Cell(int Index) const { return FRows[FRow][Index]; }
    std::vector<QVariantList> FRows;
    size_t FRow = 0;
};

inline TFieldDef Def(const char* Name, TFieldType Type, int Precision = 0, int Scale = 0)
{
    TFieldDef d;
    d.Name = QString::fromLatin1(Name);
    d.DataType = Type;
    d.Precision = Precision;
    d.Scale = Scale;
    return d;
}
