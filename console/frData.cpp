#include "frData.h"

#include "ExceptionHandler.h"
#include "SpTBXDialogs.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

namespace {

const QColor NumberColor(224, 236, 254);   // the record-number column
const QColor NullColor(128, 128, 128);     // "{null}"
const QColor FocusRowColor(251, 255, 223); // the focused row's other cells
const QColor DisabledColor(232, 232, 232);
const QColor GridLineColor(216, 216, 216);

// Rows whose texts decide the fitted column widths, and the widest a column is fitted to.
constexpr int FitSampleRows = 1000;
constexpr int MaxFittedWidth = 400;

// Paints the focused row as the program's other trees do: the focused cell as a selected item, the row's
// other cells pale, and a vertical grid line at each cell's right edge.
class TDataGridDelegate final : public QStyledItemDelegate {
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

// The grid: a table view whose column 0 stays in place when the rest scrolls sideways. A second view,
// showing only column 0, lies over the left edge and shares the model, the selection and the vertical
// scrolling.
class TDataGrid final : public QTableView {
public:
    explicit TDataGrid(QWidget* Parent) : QTableView(Parent), FFrozen(new QTableView(this))
    {
        FFrozen->setObjectName(QStringLiteral("FixedColumn"));
        FFrozen->setFocusPolicy(Qt::NoFocus);
        FFrozen->verticalHeader()->hide();
        FFrozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FFrozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        FFrozen->setFrameShape(QFrame::NoFrame);
        FFrozen->setShowGrid(false);
        FFrozen->setWordWrap(false);
        FFrozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
        FFrozen->setVerticalScrollMode(ScrollPerPixel);
        FFrozen->setHorizontalScrollMode(ScrollPerPixel);
        FFrozen->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        FFrozen->horizontalHeader()->setHighlightSections(false);
        FFrozen->setContextMenuPolicy(Qt::CustomContextMenu);
        viewport()->stackUnder(FFrozen);
        setVerticalScrollMode(ScrollPerPixel);
        setHorizontalScrollMode(ScrollPerPixel);

        connect(FFrozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(verticalScrollBar(), &QAbstractSlider::valueChanged, FFrozen->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(horizontalHeader(), &QHeaderView::sectionResized, this,
                Guard([this](int Section, int, int Size) {
                    if (Section == 0) {
                        FFrozen->setColumnWidth(0, Size);
                        UpdateFrozen();
                    }
                }));
        connect(FFrozen->horizontalHeader(), &QHeaderView::sectionResized, this,
                Guard([this](int Section, int, int Size) {
                    if (Section == 0 && columnWidth(0) != Size)
                        setColumnWidth(0, Size);
                }));
        // Column 0 stays first: a column dragged before it goes back behind it.
        connect(horizontalHeader(), &QHeaderView::sectionMoved, this, Guard([this] {
                    QHeaderView* h = horizontalHeader();
                    if (h->visualIndex(0) > 0)
                        h->moveSection(h->visualIndex(0), 0);
                }));
        // A click on the fixed column focuses the grid, as a click anywhere else does.
        connect(FFrozen, &QAbstractItemView::pressed, this,
                Guard([this] { setFocus(Qt::MouseFocusReason); }));
        connect(FFrozen, &QWidget::customContextMenuRequested, this, Guard([this](const QPoint& Pos) {
                    emit customContextMenuRequested(
                        viewport()->mapFromGlobal(FFrozen->viewport()->mapToGlobal(Pos)));
                }));
    }

    QTableView* Frozen() const { return FFrozen; }

    void setModel(QAbstractItemModel* Model) override
    {
        QTableView::setModel(Model);
        FFrozen->setModel(Model);
        FFrozen->setSelectionModel(selectionModel());
        connect(Model, &QAbstractItemModel::modelReset, this, Guard([this] { UpdateFrozen(); }));
        UpdateFrozen();
    }

    void SetRowHeight(int Height)
    {
        for (QTableView* v : {static_cast<QTableView*>(this), FFrozen}) {
            v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
            v->verticalHeader()->setMinimumSectionSize(Height);
            v->verticalHeader()->setDefaultSectionSize(Height);
        }
    }

    void UpdateFrozen()
    {
        const int columns = model() ? model()->columnCount() : 0;
        FFrozen->setVisible(columns > 0);
        if (columns == 0)
            return;
        for (int c = 1; c < columns; ++c)
            FFrozen->setColumnHidden(c, true);
        FFrozen->setColumnHidden(0, false);
        FFrozen->setColumnWidth(0, columnWidth(0));
        FFrozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
        FFrozen->setGeometry(viewport()->x(), horizontalHeader()->y(), columnWidth(0),
                             viewport()->height() + horizontalHeader()->height());
        FFrozen->verticalScrollBar()->setValue(verticalScrollBar()->value());
    }

protected:
    void resizeEvent(QResizeEvent* Event) override
    {
        QTableView::resizeEvent(Event);
        GuardCall([this] { UpdateFrozen(); });
    }

    void updateGeometries() override
    {
        QTableView::updateGeometries();
        GuardCall([this] { UpdateFrozen(); });
    }

    QModelIndex moveCursor(CursorAction Action, Qt::KeyboardModifiers Modifiers) override
    {
        const QModelIndex current = QTableView::moveCursor(Action, Modifiers);
        // Moving left must not leave the new cell under the fixed column.
        if (Action == MoveLeft && current.column() > 0 &&
            visualRect(current).left() < FFrozen->columnWidth(0))
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + visualRect(current).left() -
                                            FFrozen->columnWidth(0));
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
    QTableView* FFrozen; // owned by the grid
};

} // namespace

// The copy as the grid's model: one row per stored row, column 0 the record number, then the fields.
// Before the first Open, and while a copy is being made, it has no columns.
class TDataGridModel final : public QAbstractTableModel {
public:
    explicit TDataGridModel(TDataFrame* Frame) : QAbstractTableModel(Frame), FFrame(Frame) {}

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
        return FShown->FieldName(Section - 1);
    }

private:
    TDataFrame* FFrame;
    const TMemData* FShown = nullptr;
    bool FColumns = false;
};

TDataFrame::TDataFrame(QWidget* AOwner) : QWidget(AOwner)
{
    setObjectName(QStringLiteral("DataFrame"));
    auto* grid = new TDataGrid(this);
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
    auto* delegate = new TDataGridDelegate(View);
    View->setItemDelegate(delegate);
    grid->Frozen()->setItemDelegate(delegate);
    grid->SetRowHeight(std::max(18, View->fontMetrics().height() + 4));

    FModel = new TDataGridModel(this);
    View->setModel(FModel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(View);

    pmTable = new QMenu(this);
    pmTable->setObjectName(QStringLiteral("pmTable"));
    miCopyField = new QAction(QStringLiteral("Copy"), this);
    miCopyField->setObjectName(QStringLiteral("miCopyField"));
    miCopyField->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    miCopyField->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    pmTable->addAction(miCopyField);
    addAction(miCopyField);
    connect(miCopyField, &QAction::triggered, this, Guard([this] { miCopyFieldClick(); }));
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
            // The last row holds the widest number.
            if (FModel->rowCount() > 0)
                width = metrics.horizontalAdvance(CellText(FModel->rowCount() - 1, 0)) + Padding;
        } else {
            for (int r = 0; r < rows; ++r)
                width = std::max(width, metrics.horizontalAdvance(CellText(r, c)) + Padding);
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
    } else if (FData->IsBlob(column - 1)) {
        ShowLangMessage(QStringLiteral("Can not put blob data to clipboard"), QString(), mtError);
        return;
    } else {
        text = FData->AsString(row, column - 1);
    }
    QApplication::clipboard()->setText(text);
}
