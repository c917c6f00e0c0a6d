#pragma once
// The column pages of tables and views: one grid row per column of the object, with a choice of the
// columns of ColumnDefs that each kind of page shows.

#include "DBConnectProp.h"
#include "cmTableGrid.h"

#include <QList>
#include <array>
#include <memory>

// One possible grid column of a column page; rows are numbered from 1 and the number is the grid column's
// tag.
struct TColumnDef {
    const char* Caption;
    TColumnType ColumnType;
};
inline constexpr std::array<TColumnDef, 7> ColumnDefs = {{
    {"Name", ctString},
    {"Origin", ctString},
    {"Type", ctString},
    {"Primary", ctBoolean},
    {"Not null", ctBoolean},
    {"Default", ctString},
    {"Comment", ctString},
}};

// The text a row of ColumnDefs (1 to 7) shows for a column; the empty text for any other row.
QString ColumnDefText(int Row, const TDBColumn& Column);

class TCommonTableColumnsFrame : public TCommonTableGridFrame {
    Q_OBJECT

public:
    using TCommonTableGridFrame::TCommonTableGridFrame;
    ~TCommonTableColumnsFrame() override;

    // Reads the object's columns; the rows shown stay when that fails.
    void DoRefresh() override;

protected:
    // The rows of ColumnDefs the page shows, in ascending order.
    virtual QList<int> VisibleColumns() const = 0;
    void InitColumns() override;
    QString GetCellText(const QModelIndex& Node, int Column) override;

private:
    std::unique_ptr<TDBColumnList> FColumns;
};
