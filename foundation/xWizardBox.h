#pragma once
// The page list on the left of the wizard: one row per page, the current page marked, pages captioned
// "Group\Title" folded under a bold heading "Group" with an arrow, only the current page's group open.
// Everything is drawn into an off-screen picture when PageIndex is set or the list is resized; painting
// only copies that picture.

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class TxmlNode;

// The entries of the list: a caption and, for a page, its scheme element (headings have none).
class TWizardBoxPages {
public:
    int Count() const { return int(FItems.size()); }
    // Index must lie in 0..Count-1, else "List index out of bounds (%d)" is raised.
    QString Strings(int Index) const;
    TxmlNode* Objects(int Index) const;
    void AddObject(const QString& S, TxmlNode* AObject);
    void InsertObject(int Index, const QString& S, TxmlNode* AObject);
    void Clear() { FItems.clear(); }
    // The first entry with that caption (without regard to case), or -1.
    int IndexOf(const QString& S) const;
    int IndexOfObject(const TxmlNode* AObject) const;

private:
    struct TEntry {
        QString Text;
        TxmlNode* Object;
    };
    void CheckIndex(int Index, int Count) const;
    QList<TEntry> FItems;
};

class TxWizardBox : public QWidget {
    Q_OBJECT

public:
    using TNotifyEvent = std::function<void(TxWizardBox* Sender)>;
    // Clearing bAllow refuses the change.
    using TOnChangingEvent =
        std::function<void(TxWizardBox* Sender, int CurrentPage, int NewPage, bool& bAllow)>;

    // One drawn row: the entry it shows, its rectangle, its text and how it is drawn.
    struct TRow {
        int Entry;
        QRect Rect;
        QString Text;
        bool Heading;
        bool Selected;
        bool ArrowDown; // headings only: the open group points down, the others right
    };

    explicit TxWizardBox(QWidget* AOwner = nullptr);

    int PageIndex() const { return FPageIndex; }
    // Selects an entry (-1: none) and redraws; a value outside the entries counts as -1. Drawing inserts
    // the group headings into Pages, so indexes into Pages may shift by the time this returns.
    void SetPageIndex(int Value);
    TWizardBoxPages& Pages() { return FPages; }
    const TWizardBoxPages& Pages() const { return FPages; }

    // The entry of the row under the vertical position Y, or -1.
    int PageAt(int Y) const;
    const QList<TRow>& Rows() const { return FRows; }
    // Whether the last drawing took the entry as a group heading.
    bool IsHeading(int Index) const { return Index >= 0 && Index < FPageProp.size() && FPageProp[Index]; }

    QColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(const QColor& c) { FBackgroundColor = c; }
    QColor GradientStartColor() const { return FGradientStartColor; }
    void SetGradientStartColor(const QColor& c) { FGradientStartColor = c; }
    QColor GradientEndColor() const { return FGradientEndColor; }
    void SetGradientEndColor(const QColor& c) { FGradientEndColor = c; }
    QColor InactiveFontColor() const { return FInactiveFontColor; }
    void SetInactiveFontColor(const QColor& c) { FInactiveFontColor = c; }
    QColor ActiveFontColor() const { return FActiveFontColor; }
    void SetActiveFontColor(const QColor& c) { FActiveFontColor = c; }
    QColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(const QColor& c) { FBorderColor = c; }

    // A row was picked and PageIndex changed.
    TNotifyEvent OnChange;
    // Asked before a pick takes effect.
    TOnChangingEvent OnChanging;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void ArrangeGroups();
    void DrawPages(QPainter& Canvas);
    void MouseDown(int Y);

    int FPageIndex = -1;
    TWizardBoxPages FPages;
    QPixmap FBitmap;
    QPixmap FBackground;
    QColor FBackgroundColor;
    QColor FGradientStartColor;
    QColor FGradientEndColor;
    QColor FInactiveFontColor;
    QColor FActiveFontColor;
    QColor FBorderColor;
    QList<TRow> FRows;     // the drawn rows, in order
    QList<bool> FPageProp; // per entry: taken as a group heading
};
