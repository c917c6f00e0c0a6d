#include "xWizardBox.h"

#include "ExceptionHandler.h"
#include "Exceptions.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QtGlobal>

namespace {

constexpr int RowLeft = 24;
constexpr int GroupedRowLeft = 40;
constexpr int FirstRowTop = 16;
constexpr int RowHeight = 32;
constexpr int ArrowSize = 4;

QString GroupOf(const QString& caption)
{
    const qsizetype slash = caption.indexOf(u'\\');
    return slash < 0 ? caption : caption.left(slash);
}

void DrawArrow(QPainter& canvas, int x, int y, bool down, const QColor& color)
{
    QPolygon triangle;
    if (down)
        triangle << QPoint(x - ArrowSize, y - ArrowSize / 2) << QPoint(x + ArrowSize, y - ArrowSize / 2)
                 << QPoint(x, y + ArrowSize / 2);
    else
        triangle << QPoint(x - ArrowSize / 2, y - ArrowSize) << QPoint(x - ArrowSize / 2, y + ArrowSize)
                 << QPoint(x + ArrowSize / 2, y);
    canvas.save();
    canvas.setPen(color);
    canvas.setBrush(color);
    canvas.drawPolygon(triangle);
    canvas.restore();
}

} // namespace

// --- TWizardBoxPages ---

void TWizardBoxPages::CheckIndex(int Index, int Count) const
{
    if (Index < 0 || Index >= Count)
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(Index));
}

QString TWizardBoxPages::Strings(int Index) const
{
    CheckIndex(Index, Count());
    return FItems[Index].Text;
}

TxmlNode* TWizardBoxPages::Objects(int Index) const
{
    CheckIndex(Index, Count());
    return FItems[Index].Object;
}

void TWizardBoxPages::AddObject(const QString& S, TxmlNode* AObject)
{
    FItems.append({S, AObject});
}

void TWizardBoxPages::InsertObject(int Index, const QString& S, TxmlNode* AObject)
{
    CheckIndex(Index, Count() + 1);
    FItems.insert(Index, {S, AObject});
}

int TWizardBoxPages::IndexOf(const QString& S) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].Text.compare(S, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int TWizardBoxPages::IndexOfObject(const TxmlNode* AObject) const
{
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].Object == AObject)
            return i;
    return -1;
}

// --- TxWizardBox ---

TxWizardBox::TxWizardBox(QWidget* AOwner)
    : QWidget(AOwner), FBackgroundColor(0, 64, 128), FGradientStartColor(Qt::white),
      FGradientEndColor(palette().color(QPalette::Button)), FInactiveFontColor(Qt::black),
      FActiveFontColor(0, 0, 128), FBorderColor(Qt::white)
{
    // The picture covers the whole widget, so nothing needs erasing before a paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TxWizardBox::SetPageIndex(int Value)
{
    // An index past the entries would be read as an entry below; it selects nothing instead.
    FPageIndex = Value >= 0 && Value < FPages.Count() ? Value : -1;
    if (FBitmap.size() != size()) {
        // Keep what the old picture showed: with no page selected the list is not redrawn.
        QPixmap resized(size());
        if (!resized.isNull()) {
            resized.fill(palette().color(QPalette::Window));
            QPainter copy(&resized);
            copy.drawPixmap(0, 0, FBitmap);
        }
        FBitmap = resized;
    }
    // An empty widget has no picture to draw on, but the headings and rows are still worked out.
    QPainter canvas;
    if (!FBitmap.isNull())
        canvas.begin(&FBitmap);
    DrawPages(canvas);
    if (canvas.isActive())
        canvas.end();
    update();
}

void TxWizardBox::ArrangeGroups()
{
    FPageProp.clear();
    QString lastGroup;
    for (int i = 0; i < FPages.Count(); ++i) {
        FPageProp.append(false);
        const QString caption = FPages.Strings(i);
        if (!caption.contains(u'\\'))
            continue;
        const QString group = GroupOf(caption);
        if (group == lastGroup)
            continue;
        lastGroup = group;
        const int found = FPages.IndexOf(group);
        if (found < 0) {
            // The heading goes in front of its first page, which moves on to i + 1.
            FPages.InsertObject(i, group, nullptr);
            FPageProp[i] = true;
            if (FPageIndex >= i)
                ++FPageIndex;
        } else if (found < i) {
            FPageProp[found] = true;
        }
    }
}

void TxWizardBox::DrawPages(QPainter& Canvas)
{
    const bool paint = Canvas.isActive();
    const QSize area = FBitmap.size();
    FBackground = QPixmap(area);
    if (!FBackground.isNull())
        FBackground.fill(palette().color(QPalette::Window));
    if (FPageIndex < 0)
        return;

    ArrangeGroups();
    // A heading is not a page: its first page is selected instead.
    if (IsHeading(FPageIndex) && FPageIndex + 1 < FPages.Count())
        ++FPageIndex;
    const QString openGroup = GroupOf(FPages.Strings(FPageIndex)) + u'\\';

    FRows.clear();
    if (paint) {
        Canvas.setFont(font());
        Canvas.drawPixmap(0, 0, FBackground);
        // A skinned button face: a light gradient tinted with the background colour, so that the
        // rows in the inactive font colour stay readable on it.
        const auto tint = [this](double share) {
            return QColor(qRound(FBackgroundColor.red() * share + 255 * (1 - share)),
                          qRound(FBackgroundColor.green() * share + 255 * (1 - share)),
                          qRound(FBackgroundColor.blue() * share + 255 * (1 - share)));
        };
        QLinearGradient face(0, 0, 0, area.height());
        face.setColorAt(0, tint(0.08));
        face.setColorAt(1, tint(0.25));
        Canvas.setPen(FBorderColor);
        Canvas.setBrush(face);
        Canvas.drawRect(QRect(QPoint(0, 0), area).adjusted(0, 0, -1, -1));
    }

    const int right = area.width() - 1;
    for (int i = 0; i < FPages.Count(); ++i) {
        const QString caption = FPages.Strings(i);
        QString text = caption;
        const bool grouped = caption.contains(u'\\');
        if (grouped) {
            if (!caption.startsWith(openGroup))
                continue; // folded
            text = caption.mid(caption.indexOf(u'\\') + 1);
        }
        const int row = int(FRows.size());
        const int left = grouped ? GroupedRowLeft : RowLeft;
        const int top = FirstRowTop + RowHeight * row;
        const QRect rect(left, top, right - left, RowHeight);
        const bool selected = i == FPageIndex;
        const bool heading = IsHeading(i);
        const bool arrowDown = heading && text + u'\\' == openGroup;
        FRows.append({i, rect, text, heading, selected, arrowDown});
        if (!paint)
            continue;

        QFont rowFont = font();
        QColor color = FInactiveFontColor;
        QRect textRect = rect;
        if (selected) {
            // The selected row shows the plain panel background, reaching the right edge.
            const QRect plain = rect.adjusted(-8, 1, 1, -1);
            Canvas.drawPixmap(plain.topLeft(), FBackground, plain);
            textRect = rect.adjusted(0, 1, 1, -1);
            rowFont.setBold(true);
            rowFont.setUnderline(true);
            color = FActiveFontColor;
        } else {
            rowFont.setBold(heading);
        }
        Canvas.setFont(rowFont);
        Canvas.setPen(color);
        Canvas.setBrush(Qt::NoBrush);
        // Without a mnemonic flag "&" is drawn as it stands.
        Canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        if (heading)
            DrawArrow(Canvas, left + QFontMetrics(rowFont).horizontalAdvance(text) + 8,
                      (top + top + RowHeight) / 2, arrowDown, color);
    }
}

int TxWizardBox::PageAt(int Y) const
{
    // Truncation toward zero makes the strip above the first row part of it.
    const int row = (Y - FirstRowTop) / RowHeight;
    if (row < 0 || row >= FRows.size())
        return -1;
    return FRows[row].Entry;
}

void TxWizardBox::MouseDown(int Y)
{
    const int entry = PageAt(Y);
    if (entry < 0 || entry == FPageIndex)
        return;
    // Rows stay from the last drawing while no page is selected; entries may have changed since.
    if (entry >= FPages.Count())
        return;
    const int target = IsHeading(entry) ? entry + 1 : entry;
    if (target >= FPages.Count())
        return;
    bool allow = true;
    if (OnChanging)
        OnChanging(this, FPageIndex, target, allow);
    if (!allow)
        return;
    SetPageIndex(target);
    if (OnChange)
        OnChange(this);
}

void TxWizardBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, FBitmap);
}

void TxWizardBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    SetPageIndex(FPageIndex);
}

void TxWizardBox::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // An error from the owner's handlers must not unwind through the event dispatch.
    GuardCall([&] { MouseDown(qRound(event->position().y())); });
}
