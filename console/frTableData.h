#pragma once
// The rows of a table, a page of 100 at a time, with the position in a status bar and the commands
// "First", "Prev", "Next", "Last" and "Refresh" (F5). The table is named in SQL only through the
// connection's quoting, and its rows are counted in 64 bits once, when the page is prepared.

#include "cmTableFrame.h"
#include "dmProject.h"

class QAction;
class QLabel;
class QStatusBar;
class QToolBar;
class TDataFrame;

class TTableDataFrame : public TCommonTableFrame {
    Q_OBJECT

public:
    static constexpr int PageSize = 100;

    explicit TTableDataFrame(QWidget* AOwner = nullptr);
    ~TTableDataFrame() override;

    // Counts the table's rows.
    void Init() override;
    // Loads the page that starts after Start() rows again (and counts the rows first when that failed
    // before). The page shown stays when the new one cannot be read.
    void DoRefresh() override;

    void miFirstClick();
    void miPrevClick();
    void miNextClick();
    void miLastClick();
    void miRefreshClick();

    // The table's number of rows as last counted, and the number of rows before the page shown.
    qint64 RecordCount() const { return FRecordCount; }
    int Start() const { return FStart; }

    QToolBar* Toolbar;
    QAction* miRefresh;
    TDataFrame* DataFrame;
    QStatusBar* Statusbar;
    QLabel* liCountCaption;
    QLabel* liCount;
    QToolBar* tbNavigation;
    QAction* miFirst;
    QAction* miPrev;
    QAction* miNext;
    QAction* miLast;
    // "prev", "next", "first", "last".
    TPngImageList ilStatus;

private:
    void CountRecords();
    // Shows the page that starts after Start rows; the position moves only once it has arrived.
    void LoadPage(qint64 Start);
    // The position of the rows the grid shows, and the commands that can move it.
    void ShowPosition(int Start);

    qint64 FRecordCount = 0;
    bool FCounted = false;
    int FStart = 0;
};

// Start-up registration of the unit: TTableDataFrame as "TableData".
void InitTableDataFrame();
