/*
 * Shows a table's rows one page at a time in a data grid, with Refresh on a toolbar and first,
 * previous, next and last arrows in the status bar. Init counts the rows once. LoadPage counts
 * them if no count was taken yet, fetches the page at an offset and hands it to the grid.
 * ShowPosition then stores the offset, writes "first - last / total" and enables the arrows.
 * Refresh and each arrow work out an offset from FStart and PageSize and go through LoadPage.
 */
#include "frTableData.h"

#include "DBConnectProp.h"
#include "ExceptionHandler.h"
#include "frData.h"

#include <QAction>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace {

// The status bar's arrows, drawn rather than shipped: one or two triangles, with a bar for the ends.
QIcon ArrowIcon(bool Left, bool Bar)
{
    // A 16 by 16 transparent pixmap; each triangle points to its tip at y 8 from a back edge
    // running from y 3 to y 13.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x2F, 0x64, 0xA3);
    auto triangle = [&](qreal tip, qreal back) {
        QPainterPath path;
        path.moveTo(tip, 8);
        path.lineTo(back, 3);
        path.lineTo(back, 13);
        path.closeSubpath();
        painter.fillPath(path, ink);
    };
    if (Left) {
        // With a bar, the triangle moves one pixel right so the bar at x 3 to 5 sits just left of
        // its tip.
        triangle(Bar ? 6 : 5, Bar ? 12 : 11);
        if (Bar)
            painter.fillRect(QRectF(3, 3, 2, 10), ink);
    } else {
        triangle(Bar ? 10 : 11, Bar ? 4 : 5);
        if (Bar)
            painter.fillRect(QRectF(11, 3, 2, 10), ink);
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

TTableDataFrame::TTableDataFrame(QWidget* AOwner)
    : TCommonTableFrame(AOwner), Toolbar(new QToolBar(this)),
      miRefresh(new QAction(QStringLiteral("Refresh"), this)), DataFrame(new TDataFrame(this)),
      Statusbar(new QStatusBar(this)), liCountCaption(new QLabel(Statusbar)), liCount(new QLabel(Statusbar)),
      tbNavigation(new QToolBar(Statusbar)), miFirst(new QAction(QStringLiteral("First"), this)),
      miPrev(new QAction(QStringLiteral("Prev"), this)), miNext(new QAction(QStringLiteral("Next"), this)),
      miLast(new QAction(QStringLiteral("Last"), this)), ilStatus(16, 16)
{
    // The Icon indices used below (2 first, 0 prev, 1 next, 3 last) follow the order in which
    // these are added.
    ilStatus.Add(QStringLiteral("prev"), ArrowIcon(true, false));
    ilStatus.Add(QStringLiteral("next"), ArrowIcon(false, false));
    ilStatus.Add(QStringLiteral("first"), ArrowIcon(true, true));
    ilStatus.Add(QStringLiteral("last"), ArrowIcon(false, true));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Toolbar->setMovable(false);
    Toolbar->setFloatable(false);
    Toolbar->setIconSize(QSize(16, 16));
    Toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Without ProjectData, Refresh has no icon.
    if (ProjectData)
        miRefresh->setIcon(ProjectData->ilSQLEdit.Icon(2));
    // Several object tabs each have their own F5: it acts in the tab that has the focus.
    miRefresh->setShortcut(QKeySequence(Qt::Key_F5));
    miRefresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Added to the frame as well as to the toolbar, so the shortcut context covers the frame and
    // all its children.
    addAction(miRefresh);
    Toolbar->addAction(miRefresh);
    layout->addWidget(Toolbar);

    layout->addWidget(DataFrame, 1);

    Statusbar->setSizeGripEnabled(false);
    liCountCaption->setText(QStringLiteral("Records:"));
    Statusbar->addWidget(liCountCaption);
    Statusbar->addWidget(liCount);
    tbNavigation->setIconSize(QSize(16, 16));
    tbNavigation->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    miFirst->setIcon(ilStatus.Icon(2));
    miPrev->setIcon(ilStatus.Icon(0));
    miNext->setIcon(ilStatus.Icon(1));
    miLast->setIcon(ilStatus.Icon(3));
    tbNavigation->addAction(miFirst);
    tbNavigation->addAction(miPrev);
    tbNavigation->addSeparator();
    tbNavigation->addAction(miNext);
    tbNavigation->addAction(miLast);
    Statusbar->addPermanentWidget(tbNavigation);
    layout->addWidget(Statusbar);

    // These stay disabled until ShowPosition has shown a page.
    for (QAction* action : {miFirst, miPrev, miNext, miLast})
        action->setEnabled(false);
    connect(miRefresh, &QAction::triggered, this, Guard([this] { miRefreshClick(); }));
    connect(miFirst, &QAction::triggered, this, Guard([this] { miFirstClick(); }));
    connect(miPrev, &QAction::triggered, this, Guard([this] { miPrevClick(); }));
    connect(miNext, &QAction::triggered, this, Guard([this] { miNextClick(); }));
    connect(miLast, &QAction::triggered, this, Guard([this] { miLastClick(); }));
}

TTableDataFrame::~TTableDataFrame() = default;

void TTableDataFrame::Init()
{
    TCommonTableFrame::Init();
    // The count is taken here, once; a refresh re-reads the page but not the count.
    CountRecords();
}

void TTableDataFrame::CountRecords()
{
    TDBConnectProperties* props = Properties();
    const std::unique_ptr<TDataSet> ds =
        props->OpenSQL(QStringLiteral("select count_big(*) from ") + props->QuoteTableName(TableName()));
    // An empty result counts as 0 rows.
    FRecordCount = ds->Eof() ? 0 : ds->Fields(0).AsLargeInt();
    FCounted = true;
}

void TTableDataFrame::DoRefresh()
{
    LoadPage(FStart);
}

void TTableDataFrame::LoadPage(qint64 Start)
{
    // Counts now when Init has not taken a count.
    if (!FCounted)
        CountRecords();
    // OpenTable counts rows in an int: a page beyond that cannot be asked for.
    const int start = int(std::clamp<qint64>(Start, 0, INT_MAX - PageSize));
    const std::unique_ptr<TDataSet> page = Properties()->OpenTable(TableName(), start, PageSize);
    // From here the grid shows rows of the new page, all of them or, when the copy breaks off, those that
    // arrived; the position says so either way.
    try {
        DataFrame->Open(page.get(), start);
    } catch (...) {
        ShowPosition(start);
        // The position is updated first, so the labels match the rows that did arrive before the
        // error passes on.
        throw;
    }
    ShowPosition(start);
}

void TTableDataFrame::ShowPosition(int Start)
{
    FStart = Start;
    // Rows in the grid, 0 without data: start 100 with 20 shown of 120 gives "101 - 120 / 120" and
    // Next off; an empty table gives "1 - 0 / 0" and every arrow off.
    const qint64 shown = DataFrame->Data() ? DataFrame->Data()->RecordCount() : 0;
    liCount->setText(QStringLiteral("%1 - %2 / %3")
                         .arg(QString::number(qint64(FStart) + 1), QString::number(FStart + shown),
                              QString::number(FRecordCount)));
    miPrev->setEnabled(FStart > 0);
    miNext->setEnabled(FStart + shown < FRecordCount);
    // First and Last follow Prev and Next.
    miFirst->setEnabled(miPrev->isEnabled());
    miLast->setEnabled(miNext->isEnabled());
}

void TTableDataFrame::miFirstClick()
{
    LoadPage(0);
}

void TTableDataFrame::miPrevClick()
{
    // Clamped at 0, so a page near the top goes to the first row.
    LoadPage(std::max<qint64>(qint64(FStart) - PageSize, 0));
}

void TTableDataFrame::miNextClick()
{
    // Next is enabled only while rows remain past the page shown.
    LoadPage(qint64(FStart) + PageSize);
}

void TTableDataFrame::miLastClick()
{
    // The last page ends at the count instead of starting on a page boundary: 1050 rows with pages
    // of 100 start it at 950.
    LoadPage(std::max<qint64>(FRecordCount - PageSize, 0));
}

void TTableDataFrame::miRefreshClick()
{
    // Reloads the page at the current offset; the row count stays as it was.
    DoRefresh();
}

void InitTableDataFrame()
{
    RegisterNamedClass(QStringLiteral("TableData"), TableFrameClassOf<TTableDataFrame>());
}
