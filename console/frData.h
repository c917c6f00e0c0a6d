#pragma once
// The result grid: shows a data set through an in-memory copy of its rows (TMemData), so the caller may
// free the data set as soon as Open returns. The first column ("NN") holds each row's record number plus
// the offset given to Open and stays in place when the grid scrolls sideways. The grid holds no texts of
// its own: a cell's text is made from the copy when it is painted, cut to MaxDisplayChars characters.
// Copying asks once, when the 1001st row has arrived, whether every row should be loaded.

#include "xMemData.h"

#include <QFlags>
#include <QTableView>
#include <QWidget>
#include <memory>

class QAction;
class QMenu;
class TDataFrameModel;

enum TDataOptionsType {
    dotShowNull = 0x1, // NULL cells read "{null}" in grey
};
Q_DECLARE_FLAGS(TDataOptions, TDataOptionsType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TDataOptions)

class TDataFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int MaxDisplayChars = 255;
    // Rows copied before the question whether to load them all.
    static constexpr int QuestionAfter = 1000;

    explicit TDataFrame(QWidget* AOwner = nullptr);
    ~TDataFrame() override;

    // Replaces the grid's content with a copy of Dataset's rows from its current one, numbered from
    // Offset + 1. The caller keeps and frees Dataset. Errors while copying (other than declining to load
    // every row) propagate; the grid then shows the rows copied so far.
    void Open(TDataSet* Dataset, int Offset);

    TDataOptions Options() const { return FOptions; }
    void SetOptions(TDataOptions Value);
    // Whether the grid is enabled; disabling also greys its background.
    bool Connected() const;
    void SetConnected(bool Value);
    // The copy shown; nullptr before the first Open.
    TMemData* Data() const { return FData.get(); }

    // What a cell shows: column 0 the record number plus the offset, the others the field's text (at
    // most MaxDisplayChars characters, line breaks as blanks), "{null}" for NULL with dotShowNull. A value
    // the copy cut (TMemData::IsCut) ends in "…".
    QString CellText(int Row, int Column) const;

    // The "Copy" command: the focused cell's whole value to the clipboard ("null" for NULL, the record
    // number without the offset in column 0); a large object is refused with a message, a cut value
    // with one that says it was cut.
    void miCopyFieldClick();

    // Components; the frame owns them.
    QTableView* View; // the grid
    QMenu* pmTable;   // the grid's popup menu
    QAction* miCopyField;

private:
    friend class TDataFrameModel;

    void DataCopyProgress(TMemData& Ds, TDataSet& Src, int RecNo, bool& Cancel);
    // Puts a finished (or broken off) copy on show: columns, rows, fitted widths, the first row focused.
    void ShowCopy(std::unique_ptr<TMemData> Copy) noexcept;
    void FitColumns();

    bool FFirst1000 = false; // the question has not been asked yet in the current copy
    std::unique_ptr<TMemData> FData;
    TDataOptions FOptions;
    int FOffset = 0;
    TDataFrameModel* FModel; // owned by the frame
};
