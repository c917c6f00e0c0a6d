#include "frData.h"

#include "ExceptionHandler.h"
#include "SpTBXDialogs.h"
#include "xUtils.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

const QColor NumberColor(224, 236, 254);   // the record-number column
const QColor NullColor(128, 128, 128);     // "{null}"
const QColor FocusRowColor(251, 255, 223); // the focused row's other cells
const QColor DisabledColor(232, 232, 232);
const QColor GridLineColor(216, 216, 216);

// Rows whose texts decide the fitted column widths, and the widest a column is fitted to.
constexpr int FitSampleRows = 1000;
constexpr int MaxFittedWidth = 400;
constexpr int MeasuredTexts = 32;

// Paints the focused row as the program's other trees do: the focused cell as a selected item, the row's
// other cells pale, and a vertical grid line at each cell's right edge.
class TDataFrameDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const QModelIndex current =
            view && view->selectionModel() ? view->selectionModel()->currentIndex() : QModelIndex();
        opt.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus);
        if (current.isValid() && current.row() == index.row()) {
            if (current.column() == index.column())
                opt.state |= QStyle::State_Selected;
            else
                opt.backgroundBrush = FocusRowColor;
        }
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        painter->save();
        painter->setPen(GridLineColor);
        painter->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
        painter->restore();
    }
};

class TDataFrameGrid;

// The record-number column drawn in place over the grid's left edge, its header cell included, so that it
// stays in sight when the grid scrolls sideways. It paints the grid's own column-0 cells of the rows in
// view through the grid's delegate; a click focuses the row's column-0 cell, and its header cell's right
// edge resizes the column.
class TFixedColumn final : public QWidget {
public:
    explicit TFixedColumn(TDataFrameGrid* Grid);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void wheelEvent(QWheelEvent* Event) override;

private:
    int HeaderHeight() const;
    bool OnResizeEdge(const QPoint& Pos) const { return Pos.y() < HeaderHeight() && Pos.x() >= width() - 4; }

    TDataFrameGrid* FGrid;
    int FResizeFromX = -1; // where a resize by the header's edge began (global x), -1 when none
    int FResizeFromWidth = 0;
};

// The grid: a table view with full-row focus, fixed row height and the record-number column kept in place.
class TDataFrameGrid final : public QTableView {
public:
    explicit TDataFrameGrid(QWidget* Parent) : QTableView(Parent), FFixed(new TFixedColumn(this))
    {
        setVerticalScrollMode(ScrollPerPixel);
        setHorizontalScrollMode(ScrollPerPixel);
        connect(horizontalHeader(), &QHeaderView::sectionResized, this, Guard([this](int Section) {
                    if (Section == 0)
                        PlaceFixed();
                }));
        // Column 0 stays first: a column dragged before it goes back behind it.
        connect(horizontalHeader(), &QHeaderView::sectionMoved, this, Guard([this] {
                    QHeaderView* h = horizontalHeader();
                    if (h->visualIndex(0) > 0)
                        h->moveSection(h->visualIndex(0), 0);
                }));
    }

    // The frame's "Copy"; the copy key reaches it here where the view would take the key for its own copy
    // of the display text.
    std::function<void()> OnCopy;

    void setModel(QAbstractItemModel* Model) override
    {
        QTableView::setModel(Model);
        connect(Model, &QAbstractItemModel::modelReset, this, Guard([this] { PlaceFixed(); }));
    }

    void SetRowHeight(int Height)
    {
        verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        verticalHeader()->setMinimumSectionSize(Height);
        verticalHeader()->setDefaultSectionSize(Height);
    }

    // The options a cell of this grid is painted with, before its own settings.
    QStyleOptionViewItem CellOption() const
    {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return option;
    }

    void PlaceFixed()
    {
        const bool shown = model() != nullptr && model()->columnCount() > 0;
        FFixed->setVisible(shown);
        if (shown)
            FFixed->setGeometry(viewport()->x(), horizontalHeader()->y(), columnWidth(0),
                                horizontalHeader()->height() + viewport()->height());
        FFixed->update();
    }

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        if (Event->matches(QKeySequence::Copy)) {
            Event->accept();
            if (OnCopy)
                OnCopy();
            return;
        }
        QTableView::keyPressEvent(Event);
    }

    void paintEvent(QPaintEvent* Event) override
    {
        QTableView::paintEvent(Event);
        // Whatever changed in the grid may change the fixed column too (focus, scrolling, texts).
        FFixed->update();
    }

    void resizeEvent(QResizeEvent* Event) override
    {
        QTableView::resizeEvent(Event);
        GuardCall([this] { PlaceFixed(); });
    }

    void updateGeometries() override
    {
        QTableView::updateGeometries();
        GuardCall([this] { PlaceFixed(); });
    }

    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override
    {
        const QModelIndex current = QTableView::moveCursor(Action, Modifiers);
        // Moving left must not leave the new cell under the fixed column.
        const int fixed = columnWidth(0);
        if (Action == MoveLeft && current.column() > 0 && visualRect(current).left() < fixed)
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + visualRect(current).left() -
                                            fixed);
        return current;
    }

    void scrollTo(const QModelIndex& Index, ScrollHint Hint) override
    {
        // Column 0 is always in sight: for it, scroll only up or down.
        const int sideways = horizontalScrollBar()->value();
        QTableView::scrollTo(Index, Hint);
        if (Index.column() == 0)
            horizontalScrollBar()->setValue(sideways);
    }

private:
    TFixedColumn* FFixed; // owned by the grid
};

TFixedColumn::TFixedColumn(TDataFrameGrid* Grid) : QWidget(Grid), FGrid(Grid)
{
    setObjectName(QStringLiteral("FixedColumn"));
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, Grid, Guard([this](const QPoint& Pos) {
                emit FGrid->customContextMenuRequested(FGrid->viewport()->mapFromGlobal(mapToGlobal(Pos)));
            }));
}

int TFixedColumn::HeaderHeight() const
{
    return FGrid->horizontalHeader()->isVisible() ? FGrid->horizontalHeader()->height() : 0;
}

void TFixedColumn::paintEvent(QPaintEvent*)
{
    GuardCall([this] {
        const QAbstractItemModel* model = FGrid->model();
        if (model == nullptr || model->columnCount() == 0)
            return;
        QPainter painter(this);
        const int top = HeaderHeight();
        if (top > 0) {
            QStyleOptionHeader header;
            header.initFrom(FGrid->horizontalHeader());
            header.rect = QRect(0, 0, width(), top);
            header.section = 0;
            header.text = model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString();
            header.textAlignment = FGrid->horizontalHeader()->defaultAlignment();
            header.position = QStyleOptionHeader::Beginning;
            header.orientation = Qt::Horizontal;
            header.state |= QStyle::State_Raised | QStyle::State_Horizontal;
            style()->drawControl(QStyle::CE_Header, &header, &painter, FGrid->horizontalHeader());
        }
        const int rows = model->rowCount();
        if (rows == 0)
            return;
        painter.setClipRect(0, top, width(), height() - top);
        painter.translate(0, top);
        const int viewHeight = FGrid->viewport()->height();
        const int first = std::max(0, FGrid->rowAt(0));
        int last = FGrid->rowAt(viewHeight - 1);
        if (last < 0)
            last = rows - 1;
        QStyleOptionViewItem option = FGrid->CellOption();
        QAbstractItemDelegate* delegate = FGrid->itemDelegate();
        for (int r = first; r <= last; ++r) {
            option.rect = QRect(0, FGrid->rowViewportPosition(r), width(), FGrid->rowHeight(r));
            delegate->paint(&painter, option, model->index(r, 0));
        }
    });
}

void TFixedColumn::mousePressEvent(QMouseEvent* Event)
{
    GuardCall([&] {
        const QPoint pos = Event->position().toPoint();
        if (Event->button() != Qt::LeftButton)
            return;
        if (OnResizeEdge(pos)) {
            FResizeFromX = Event->globalPosition().toPoint().x();
            FResizeFromWidth = width();
            return;
        }
        const int row = pos.y() < HeaderHeight() ? -1 : FGrid->rowAt(pos.y() - HeaderHeight());
        if (row >= 0) {
            FGrid->setFocus(Qt::MouseFocusReason);
            FGrid->selectionModel()->setCurrentIndex(FGrid->model()->index(row, 0),
                                                     QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
        }
    });
}

void TFixedColumn::mouseMoveEvent(QMouseEvent* Event)
{
    GuardCall([&] {
        if (FResizeFromX >= 0) {
            const int width = FResizeFromWidth + Event->globalPosition().toPoint().x() - FResizeFromX;
            FGrid->setColumnWidth(0, std::max(width, FGrid->horizontalHeader()->minimumSectionSize()));
            return;
        }
        setCursor(OnResizeEdge(Event->position().toPoint()) ? Qt::SplitHCursor : Qt::ArrowCursor);
    });
}

void TFixedColumn::mouseReleaseEvent(QMouseEvent*)
{
    FResizeFromX = -1;
}

void TFixedColumn::wheelEvent(QWheelEvent* Event)
{
    // The wheel scrolls the grid, as anywhere else over it.
    QCoreApplication::sendEvent(FGrid->viewport(), Event);
}

} // namespace

// The copy as the grid's model: one row per stored row, column 0 the record number, then the fields.
// Before the first Open, and while a copy is being made, it has no columns.
class TDataFrameModel final : public QAbstractTableModel {
public:
    explicit TDataFrameModel(TDataFrame* Frame) : QAbstractTableModel(Frame), FFrame(Frame) {}

    // Shows Data (nullptr: nothing); with Columns, the "NN" column and one per field of Data.
    void Reset(const TMemData* Data, bool Columns)
    {
        beginResetModel();
        FShown = Data;
        FColumns = Columns;
        endResetModel();
    }

    // Repaints every cell (options changed).
    void Refresh()
    {
        if (rowCount() > 0 && columnCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        return Parent.isValid() || FShown == nullptr || !FColumns ? 0 : FShown->RecordCount();
    }

    int columnCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        if (Parent.isValid() || !FColumns)
            return 0;
        return 1 + (FShown ? FShown->FieldCount() : 0);
    }

    Qt::ItemFlags flags(const QModelIndex& Index) const override
    {
        return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex& Index, int Role) const override
    {
        QVariant result;
        if (!Index.isValid() || FShown == nullptr)
            return result;
        GuardCall([&] {
            const int row = Index.row();
            const int column = Index.column();
            switch (Role) {
            case Qt::DisplayRole:
                result = FFrame->CellText(row, column);
                break;
            case Qt::ForegroundRole:
                if (column > 0 && FFrame->Options().testFlag(dotShowNull) && FShown->IsNull(row, column - 1))
                    result = NullColor;
                break;
            case Qt::BackgroundRole:
                if (column == 0)
                    result = NumberColor;
                break;
            case Qt::TextAlignmentRole:
                result = QVariant::fromValue(
                    Qt::Alignment((column == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
                break;
            default:
                break;
            }
        });
        return result;
    }

    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override
    {
        if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole || Section < 0 ||
            Section >= columnCount())
            return QVariant();
        if (Section == 0)
            return QStringLiteral("NN");
        // A column's name on one line, a line break in it marked.
        return OneLineText(FShown->FieldName(Section - 1));
    }

private:
    TDataFrame* FFrame;
    const TMemData* FShown = nullptr;
    bool FColumns = false;
};

TDataFrame::TDataFrame(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("DataFrame"));
    auto* grid = new TDataFrameGrid(this);
    View = grid;
    View->setObjectName(QStringLiteral("View"));
    View->setFrameShape(QFrame::NoFrame);
    View->setShowGrid(false);
    View->setWordWrap(false);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setSelectionMode(QAbstractItemView::SingleSelection);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    View->verticalHeader()->hide();
    View->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    View->horizontalHeader()->setHighlightSections(false);
    View->horizontalHeader()->setSectionsMovable(true);
    View->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    View->setContextMenuPolicy(Qt::CustomContextMenu);
    View->setItemDelegate(new TDataFrameDelegate(View));
    grid->SetRowHeight(std::max(18, View->fontMetrics().height() + 4));

    FModel = new TDataFrameModel(this);
    View->setModel(FModel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(View);

    pmTable = new QMenu(this);
    pmTable->setObjectName(QStringLiteral("pmTable"));
    miCopyField = new QAction(QStringLiteral("Copy"), this);
    miCopyField->setObjectName(QStringLiteral("miCopyField"));
    // Ctrl+Insert, and the platform's copy key (Ctrl+C): one command for every way a user copies a cell.
    QList<QKeySequence> copyKeys{QKeySequence(Qt::CTRL | Qt::Key_Insert)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Copy))
        if (!copyKeys.contains(key))
            copyKeys << key;
    miCopyField->setShortcuts(copyKeys);
    miCopyField->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pmTable->addAction(miCopyField);
    addAction(miCopyField);
    connect(miCopyField, &QAction::triggered, this, Guard([this] { miCopyFieldClick(); }));
    grid->OnCopy = [this] { miCopyField->trigger(); };
    connect(View, &QWidget::customContextMenuRequested, this,
            Guard([this](const QPoint& Pos) { pmTable->popup(View->viewport()->mapToGlobal(Pos)); }));
}

TDataFrame::~TDataFrame()
{
    // The model must not outlive the copy it shows.
    FModel->Reset(nullptr, false);
}

void TDataFrame::SetOptions(TDataOptions Value)
{
    FOptions = Value;
    FModel->Refresh();
    View->viewport()->update();
}

bool TDataFrame::Connected() const
{
    return View->isEnabledTo(this);
}

void TDataFrame::SetConnected(bool Value)
{
    View->setEnabled(Value);
    QPalette palette = View->palette();
    palette.setColor(QPalette::Base, Value ? QApplication::palette().color(QPalette::Base) : DisabledColor);
    View->setPalette(palette);
}

QString TDataFrame::CellText(int Row, int Column) const
{
    if (!FData || Row < 0 || Row >= FData->RecordCount() || Column < 0 || Column > FData->FieldCount())
        return QString();
    if (Column == 0)
        return QString::number(qint64(TMemData::RecNo(Row)) + FOffset);
    const int field = Column - 1;
    if (FData->IsNull(Row, field))
        return FOptions.testFlag(dotShowNull) ? QStringLiteral("{null}") : QString();
    QString text = FData->DisplayText(Row, field, MaxDisplayChars);
    // One line per cell: line breaks show as blanks (Copy keeps them).
    if (text.contains(u'\n') || text.contains(u'\r')) {
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
        text.replace(u'\r', u' ');
        text.replace(u'\n', u' ');
    }
    // A value the copy holds only the first part of says so.
    if (FData->IsCut(Row, field))
        text += QChar(0x2026);
    return text;
}

void TDataFrame::DataCopyProgress(TMemData&, TDataSet&, int RecNo, bool& Cancel)
{
    if (RecNo == 1)
        FFirst1000 = true;
    if (RecNo > QuestionAfter && FFirst1000) {
        FFirst1000 = false;
        Cancel = LangMessageDlg(QStringLiteral("Too many records. Do you want to load them all?"),
                                {mbOK, mbCancel}, mtWarning) != mrOk;
    }
}

void TDataFrame::Open(TDataSet* Dataset, int Offset)
{
    FOffset = Offset;
    // The grid lets go of the old copy before it is freed: no rows and no columns while the new one loads.
    FModel->Reset(nullptr, false);
    FData.reset();

    // The rows go into a copy the grid does not see yet, since the question whether to load them all
    // runs a nested event loop in which the grid may paint. The copy is shown however the load ends.
    auto copy = std::make_unique<TMemData>();
    TMemData& target = *copy;
    struct TShowOnExit {
        TDataFrame& Frame;
        std::unique_ptr<TMemData>& Copy;
        ~TShowOnExit() { Frame.ShowCopy(std::move(Copy)); }
    } show{*this, copy};
    CopyToMemData(target, Dataset, [this](TMemData& Ds, TDataSet& Src, int RecNo, bool& Cancel) {
        DataCopyProgress(Ds, Src, RecNo, Cancel);
    });
}

void TDataFrame::ShowCopy(std::unique_ptr<TMemData> Copy) noexcept
{
    GuardCall([&] {
        FData = std::move(Copy);
        FModel->Reset(FData.get(), true);
        FitColumns();
        if (FModel->rowCount() > 0) {
            const QModelIndex first = FModel->index(0, FModel->columnCount() > 1 ? 1 : 0);
            View->selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect |
                                                               QItemSelectionModel::Rows);
            View->scrollToTop();
        }
    });
}

void TDataFrame::FitColumns()
{
    // Widths from the first rows only, and never narrower than the caption: fitting a million rows
    // would measure a million texts.
    const QFontMetrics metrics = View->fontMetrics();
    const QFontMetrics headerMetrics = View->horizontalHeader()->fontMetrics();
    const int columns = FModel->columnCount();
    const int rows = std::min(FModel->rowCount(), FitSampleRows);
    constexpr int Padding = 12;
    for (int c = 0; c < columns; ++c) {
        const QString caption = FModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        int width = 0;
        if (c == 0) {
            // The first or the last row holds the widest number.
            if (FModel->rowCount() > 0)
                width = std::max(metrics.horizontalAdvance(CellText(0, 0)),
                                 metrics.horizontalAdvance(CellText(FModel->rowCount() - 1, 0))) +
                        Padding;
        } else {
            // Laying out a text costs far more than making it: only the longest texts of the sample are
            // measured, as one of them is the widest (or near enough to it).
            std::vector<QString> texts;
            texts.reserve(size_t(rows));
            for (int r = 0; r < rows; ++r)
                texts.push_back(CellText(r, c));
            const size_t measured = std::min(texts.size(), size_t(MeasuredTexts));
            std::partial_sort(texts.begin(), texts.begin() + qsizetype(measured), texts.end(),
                              [](const QString& a, const QString& b) { return a.size() > b.size(); });
            for (size_t i = 0; i < measured; ++i)
                width = std::max(width, metrics.horizontalAdvance(texts[i]) + Padding);
        }
        width = std::min(width, MaxFittedWidth);
        width = std::max(width, headerMetrics.horizontalAdvance(caption) + 20);
        View->setColumnWidth(c, width);
    }
}

void TDataFrame::miCopyFieldClick()
{
    const QModelIndex current = View->currentIndex();
    if (!FData || !current.isValid())
        return;
    const int row = current.row();
    const int column = current.column();
    QString text;
    if (column == 0) {
        text = QString::number(TMemData::RecNo(row));
    } else if (FData->IsNull(row, column - 1)) {
        text = QStringLiteral("null");
    } else if (FData->IsCut(row, column - 1)) {
        static_assert(TMemData::MaxValueBytes == 2 * 1024 * 1024, "the message names the cap");
        ShowLangMessage(
            QStringLiteral("The value is longer than the 2 MiB the grid keeps of it: it was cut, and "
                           "it is not put on the clipboard."),
            QString(), mtError);
        return;
    } else if (FData->IsBlob(column - 1)) {
        ShowLangMessage(QStringLiteral("Can not put blob data to clipboard"), QString(), mtError);
        return;
    } else {
        text = FData->AsString(row, column - 1);
    }
    QApplication::clipboard()->setText(text);
}
