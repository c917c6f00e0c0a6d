/*
 * Keeps the statements of one SQL tab in a flat list model, newest in row 0, and shows them in a
 * tree view whose delegate paints every row. Add passes through the frame to the model, which
 * either moves an identical entry to row 0 or inserts a new one there, announcing each change with
 * the begin/end pairs so the view follows. Each row shows its position plus one as a number, so
 * the numbers shift as entries move. A double click on the tree calls ViewDblClick, which takes
 * the focused row's exact text from the model and hands it to OnSelect.
 */
#include "frSQLHistory.h"

#include "ExceptionHandler.h"
#include "VirtualTrees.h"
#include "xUtils.h"

#include <QAbstractListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

// The entries, row 0 the newest.
class TSQLHistoryModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override
    {
        // A flat list: any valid parent is a child level and has no rows.
        return Parent.isValid() ? 0 : int(Rows.size());
    }

    QVariant data(const QModelIndex& Index, int Role) const override
    {
        if (!Index.isValid() || Index.row() >= int(Rows.size()))
            return {};
        // The view shows the one-line form; WholeTextRole gives the statement exactly as run.
        if (Role == Qt::DisplayRole)
            return Rows[size_t(Index.row())].SQLPrepared;
        if (Role == WholeTextRole)
            return Rows[size_t(Index.row())].SQL;
        return {};
    }

    void Add(const QString& SQL)
    {
        // Exact, case-sensitive comparison of the whole text, searched front to back.
        const auto it = std::find_if(Rows.begin(), Rows.end(),
                                     [&](const TSQLHistoryFrame::TNodeData& d) { return d.SQL == SQL; });
        if (it != Rows.end()) {
            const int row = int(it - Rows.begin());
            // Row 0 is already on top, and a move of row 0 to 0 is one beginMoveRows does not
            // accept.
            if (row > 0) {
                beginMoveRows(QModelIndex(), row, row, QModelIndex(), 0);
                // Brings the match to the front and shifts the rows above it down by one: A, B, C
                // with C matched gives C, A, B.
                std::rotate(Rows.begin(), it, it + 1);
                endMoveRows();
            }
            return;
        }
        beginInsertRows(QModelIndex(), 0, 0);
        // The one-line form is computed once here, not on every paint.
        Rows.insert(Rows.begin(), {SQL, TSQLHistoryFrame::MakeOneLine(SQL)});
        endInsertRows();
    }

    std::vector<TSQLHistoryFrame::TNodeData> Rows;
};

namespace {

// The list of statements; a double click anywhere in it acts on the focused row.
class THistoryTree : public TVirtualDrawTree {
public:
    THistoryTree(TSQLHistoryFrame* Frame, QWidget* Parent) : TVirtualDrawTree(Parent), FFrame(Frame) {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* Event) override
    {
        TVirtualDrawTree::mouseDoubleClickEvent(Event);
        GuardCall([this] { FFrame->ViewDblClick(); });
    }

private:
    TSQLHistoryFrame* FFrame;
};

class THistoryDelegate : public QStyledItemDelegate {
public:
    explicit THistoryDelegate(TBaseVirtualTree* Tree) : QStyledItemDelegate(Tree), FTree(Tree) {}

    QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex&) const override
    {
        // Every row has the same height, which setUniformRowHeights in the constructor relies on.
        return QSize(Option.rect.width(), RowHeight(FTree->fontMetrics()));
    }

    // At least 18 pixels, otherwise the font height plus 4: height 13 gives 18, height 16 gives
    // 20.
    static int RowHeight(const QFontMetrics& Metrics) { return std::max(18, Metrics.height() + 4); }

    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        // Rows span the visible width less the text margin on each side.
        const QRect r = Option.rect.adjusted(0, 0, -2 * FTree->TextMargin(), 0);
        const int h = r.height();
        Painter->save();
        // The view selects nothing, so the focused row is painted here, and only while the tree
        // has the focus.
        if (Index == FTree->currentIndex() && FTree->hasFocus()) {
            // The selected look, kept light so the black text and the navy number stay readable.
            QColor selected = FTree->palette().color(QPalette::Highlight);
            selected.setAlpha(70);
            // The base colour goes down first so the translucent highlight blends over it and not
            // over whatever lay beneath.
            Painter->fillRect(Option.rect, FTree->palette().color(QPalette::Base));
            Painter->fillRect(Option.rect, selected);
        }
        // The number in a navy circle.
        const QRect circle(r.left() + 2, r.top() + 1, h - 2, h - 2);
        Painter->setRenderHint(QPainter::Antialiasing);
        Painter->setPen(Qt::NoPen);
        Painter->setBrush(QColor(0, 0, 128));
        Painter->drawEllipse(circle);
        const QString number = QString::number(Index.row() + 1);
        QFont small = FTree->font();
        small.setBold(true);
        // Starts at 11/20 of the diameter: 18 * 11 / 20 gives 9 pixels.
        small.setPixelSize(std::max(6, (h - 2) * 11 / 20));
        // Shrinks a pixel at a time until the number fits the circle less 2 pixels, stopping at 6
        // even if it still does not fit.
        while (small.pixelSize() > 6 && QFontMetrics(small).horizontalAdvance(number) > circle.width() - 2)
            small.setPixelSize(small.pixelSize() - 1);
        Painter->setFont(small);
        Painter->setPen(Qt::white);
        Painter->drawText(circle, Qt::AlignCenter | Qt::TextSingleLine, number);
        // The statement on one line, cut with an ellipsis; a break its one-line form keeps (VT, FF, NEL, LS,
        // PS, as in a name) is marked, as wherever a name is drawn on one line.
        const QRect text(r.left() + h + 4, r.top(), r.right() - (r.left() + h + 4) + 1, h);
        // A view narrower than the circle and gap leaves no room for text.
        if (text.width() > 0) {
            Painter->setFont(FTree->font());
            Painter->setPen(Qt::black);
            const QString line = FTree->fontMetrics().elidedText(
                OneLineText(Index.data(Qt::DisplayRole).toString()), Qt::ElideRight, text.width());
            Painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        }
        Painter->restore();
    }

private:
    TBaseVirtualTree* FTree;
};

// Space and every code unit below it, so tabs and other C0 controls count as blanks.
bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

} // namespace

TSQLHistoryFrame::TSQLHistoryFrame(QWidget* AOwner) : QWidget(AOwner)
{
    FModel = new TSQLHistoryModel(this);
    View = new THistoryTree(this, this);
    View->setObjectName(QStringLiteral("View"));
    View->setModel(FModel);
    View->setItemDelegate(new THistoryDelegate(View));
    View->setFrameShape(QFrame::NoFrame);
    View->setRootIsDecorated(false);
    View->setIndentation(0);
    View->setUniformRowHeights(true);
    View->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view selects nothing; the delegate draws the focused row itself.
    View->setSelectionMode(QAbstractItemView::NoSelection); // the focused row is drawn by the delegate
    View->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    View->header()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(View);
}

TSQLHistoryFrame::~TSQLHistoryFrame() = default;

void TSQLHistoryFrame::Add(const QString& SQL)
{
    FModel->Add(SQL);
}

QString TSQLHistoryFrame::MakeOneLine(const QString& SQL)
{
    QString result;
    const qsizetype n = SQL.size();
    qsizetype pos = 0;
    while (pos < n) {
        qsizetype end = pos;
        // Finds the end of the line at the next CR or LF.
        while (end < n && SQL[end] != u'\r' && SQL[end] != u'\n')
            ++end;
        qsizetype first = pos;
        qsizetype last = end;
        while (first < last && IsBlankOrControl(SQL[first]))
            ++first;
        while (last > first && IsBlankOrControl(SQL[last - 1]))
            --last;
        // Every line adds a blank, even an empty one: "select 1\r\n  from t" gives " select 1 from
        // t", "a\n\nb" gives " a  b", and an empty text gives an empty result.
        result += u' ';
        result += QStringView(SQL).mid(first, last - first);
        pos = end;
        if (pos < n)
            pos += (SQL[pos] == u'\r' && pos + 1 < n && SQL[pos + 1] == u'\n') ? 2 : 1;
    }
    return result;
}

int TSQLHistoryFrame::Count() const
{
    return int(FModel->Rows.size());
}

const TSQLHistoryFrame::TNodeData& TSQLHistoryFrame::Node(int Index) const
{
    // at() throws std::out_of_range for a row outside the list.
    return FModel->Rows.at(size_t(Index));
}

void TSQLHistoryFrame::ViewDblClick()
{
    // Acts on the focused row, not on the point that was clicked.
    const QModelIndex focused = View->currentIndex();
    if (!focused.isValid() || !FOnSelect)
        return;
    // A copy, so the handler gets text that stays valid even if it changes the history.
    const QString sql = Node(focused.row()).SQL;
    FOnSelect(this, sql);
}

QSize TSQLHistoryFrame::sizeHint() const
{
    // About three rows, as the panel is laid out.
    return QSize(QWidget::sizeHint().width(), 3 * THistoryDelegate::RowHeight(View->fontMetrics()) + 2);
}
