#include "frSQLEditor.h"

#include "DBConnectProp.h"
#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "xHash.h"

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

constexpr int MinFontSize = 6;
constexpr int MaxFontSize = 72;
constexpr int LineNumberMargin = 0;
constexpr int SymbolMargin = 1;
constexpr int FoldMargin = 2;
// The designed sizes: text 13 pixels high, line numbers 9 (in points at 96 dots per inch).
constexpr int DesignedFontSize = 10;
constexpr int DesignedLineNumberSize = 7;

// The text font: Consolas where it is installed; otherwise the designed Courier New, or a monospace
// face of this machine that reads as well.
QString FontFamily(bool* IsConsolas)
{
    const QStringList families = QFontDatabase::families();
    auto installed = [&](const QString& Name) { return families.contains(Name, Qt::CaseInsensitive); };
    *IsConsolas = installed(QStringLiteral("consolas"));
    if (*IsConsolas)
        return QStringLiteral("Consolas");
    for (const char* name : {"Courier New", "DejaVu Sans Mono", "Liberation Mono"})
        if (installed(QString::fromLatin1(name)))
            return QString::fromLatin1(name);
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

class TBoolScope {
public:
    explicit TBoolScope(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
    ~TBoolScope() { FFlag = FOld; }
    TBoolScope(const TBoolScope&) = delete;
    TBoolScope& operator=(const TBoolScope&) = delete;

private:
    bool& FFlag;
    bool FOld;
};

} // namespace

// UTF-16 positions of an editor's text, converted to and from its UTF-8 byte positions through the
// editor's index of UTF-16 line starts (no conversion walks more than one line).
class TEditorText : public TSQLTextSource {
public:
    explicit TEditorText(QsciScintilla* AEditor) : FEditor(AEditor) {}

    long Send(unsigned Message, unsigned long W = 0, long L = 0) const
    {
        return FEditor->SendScintilla(Message, W, L);
    }

    int Units(long Byte) const
    {
        const long line = Send(QsciScintillaBase::SCI_LINEFROMPOSITION, Byte);
        const long lineStart = Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
        return int(Send(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, line,
                        QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16) +
                   Send(QsciScintillaBase::SCI_COUNTCODEUNITS, lineStart, Byte));
    }
    long Line(int Units) const
    {
        return Send(QsciScintillaBase::SCI_LINEFROMINDEXPOSITION, Units,
                    QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
    }
    long Byte(int Units) const
    {
        const long line = Line(Units);
        const long lineStart = Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
        const long lineUnits = Send(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, line,
                                    QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
        return Send(QsciScintillaBase::SCI_POSITIONRELATIVECODEUNITS, lineStart, Units - lineUnits);
    }
    long LineStartUnits(long Line) const
    {
        return Send(QsciScintillaBase::SCI_INDEXPOSITIONFROMLINE, Line,
                    QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
    }
    long Lines() const { return Send(QsciScintillaBase::SCI_GETLINECOUNT); }
    long Bytes() const { return Send(QsciScintillaBase::SCI_GETLENGTH); }

    int Length() const override { return Units(Bytes()); }
    QString Text(int From, int MinTo) const override
    {
        const long from = Byte(From);
        const long line = Line(std::min(MinTo, Length()));
        const long to =
            line + 1 < Lines() ? Send(QsciScintillaBase::SCI_POSITIONFROMLINE, line + 1) : Bytes();
        return QString::fromUtf8(RangePointer(from, to), to - from);
    }
    // The text's bytes [From, To), contiguous.
    const char* RangePointer(long From, long To) const
    {
        // The pointer comes back as the message's integer result.
        return reinterpret_cast<const char*>(FEditor->SendScintilla(
            QsciScintillaBase::SCI_GETRANGEPOINTER, static_cast<unsigned long>(From), To - From));
    }

private:
    QsciScintilla* FEditor;
};

// The SQL lexer on QScintilla: styles the text from the lexer's tokens and sets the fold levels from its
// ranges. The analysis follows each change of the text once it is made, at the cost of the change.
class TSQLSyntaxLexer : public QsciLexerCustom {
public:
    explicit TSQLSyntaxLexer(QObject* Parent) : QsciLexerCustom(Parent), FLive(Rules) {}

    const char* language() const override { return "SQL"; }

    QString description(int Style) const override
    {
        static const char* const names[SQLStyleCount] = {
            "Default", "Identifier", "Reserved word", "String",  "Comment",
            "Symbol",  "Number",     "Marked block",  "Section", "Current line"};
        return Style >= 0 && Style < SQLStyleCount ? QString::fromLatin1(names[Style]) : QString();
    }

    QColor defaultColor(int Style) const override
    {
        switch (Style) {
        case ssReservedWord:
        case ssSection:
            return QColor(0, 0, 128);
        case ssString:
            return QColor(128, 0, 128);
        case ssComment:
            return QColor(0, 128, 128);
        case ssNumber:
            return QColor(0, 0, 255);
        case ssMarkedBlock:
            return QApplication::palette().color(QPalette::HighlightedText);
        default:
            return QApplication::palette().color(QPalette::WindowText);
        }
    }

    QColor defaultPaper(int Style) const override
    {
        switch (Style) {
        case ssComment:
            return QColor(239, 239, 239);
        case ssMarkedBlock:
            return QApplication::palette().color(QPalette::Highlight);
        case ssCurrentLine:
            return QColor(251, 255, 223);
        default:
            return Paper;
        }
    }

    QFont defaultFont(int Style) const override { return StyleFont(Style); }

    // The font of a style at the current family and size.
    QFont StyleFont(int Style) const
    {
        QFont font(Family);
        font.setPointSize(Size);
        font.setBold(Style == ssReservedWord || Style == ssSymbol || Style == ssNumber || Style == ssSection);
        return font;
    }

    void setEditor(QsciScintilla* Editor) override
    {
        QsciLexerCustom::setEditor(Editor);
        FText.reset();
        if (!Editor)
            return;
        FText = std::make_unique<TEditorText>(Editor);
        Editor->SendScintilla(QsciScintillaBase::SCI_ALLOCATELINECHARACTERINDEX,
                              QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
        ReportChangesAfter(false);
        QObject::connect(Editor, &QsciScintillaBase::SCN_MODIFIED, this,
                         Guard([this](int Position, int Type, const char*, int Length, int, int, int, int,
                                      int, int) { TextModified(Position, Type, Length); }));
        QObject::connect(Editor, &QsciScintillaBase::SCN_UPDATEUI, this,
                         Guard([this](int) { ApplyChange(); }));
        QObject::connect(Editor, &QsciScintillaBase::SCN_CHARADDED, this,
                         Guard([this](int) { ApplyChange(); }));
        Reload();
    }

    void styleText(int Start, int End) override
    {
        GuardCall([&] { StyleRange(Start, End); });
    }

    // Whether the control also reports each insertion and deletion once made (its accessibility interface
    // needs them). The control turns the position of each such report into a count of the characters
    // before it, a walk from the start of the text on each key; without them it is asked only for the
    // announcements before a change, which this lexer follows (a report passes the mask when any of its
    // flags is in it, so the flags that also come with insertions and deletions stay out as well).
    void ReportChangesAfter(bool Value)
    {
        using B = QsciScintillaBase;
        const long after = B::SC_MOD_INSERTTEXT | B::SC_MOD_DELETETEXT | B::SC_PERFORMED_USER |
                           B::SC_PERFORMED_UNDO | B::SC_PERFORMED_REDO | B::SC_MULTISTEPUNDOREDO |
                           B::SC_LASTSTEPINUNDOREDO | B::SC_MULTILINEUNDOREDO | B::SC_STARTACTION;
        const long mask = editor()->SendScintilla(B::SCI_GETMODEVENTMASK);
        editor()->SendScintilla(B::SCI_SETMODEVENTMASK, Value ? mask | after : mask & ~after);
    }

    // The analysis of the current text.
    const TSQLIncrementalAnalysis& Live()
    {
        ApplyChange();
        return FLive;
    }
    const TEditorText* Text() const { return FText.get(); }

    // The rules changed (keywords, variant): analyse and style everything again.
    void Restyle()
    {
        if (!editor())
            return;
        Reload();
        editor()->recolor();
    }

    TSQLLexer Rules;
    // Told of each insertion (byte position and length, the modification flags) once it is in the text.
    std::function<void(int, int, int)> Inserted;
    QString Family;
    int Size = DesignedFontSize;
    QColor Paper = Qt::white;

private:
    void Reload()
    {
        FChange.reset();
        FLive.Load(*FText);
        UpdateFoldLevels({{0, FLive.TextLength()}});
    }

    // A change announced: a deletion is measured while the text is still there, an insertion once it is
    // (the announcement does not carry the text); either is taken in once it happened.
    void TextModified(int Position, int Type, int Length)
    {
        if (Type & QsciScintillaBase::SC_MOD_BEFOREINSERT) {
            ApplyChange();
            FChange = TChange{Position, Length, Type, 0, 0};
        } else if (Type & QsciScintillaBase::SC_MOD_BEFOREDELETE) {
            ApplyChange();
            const int position = FText->Units(Position);
            FChange = TChange{Position, 0, Type, position, FText->Units(Position + Length) - position};
        }
    }

public:
    // Takes the change announced last into the analysis, once it is in the text.
    void ApplyChange()
    {
        if (!FChange)
            return;
        const TChange change = *FChange;
        FChange.reset();
        if (change.Type & QsciScintillaBase::SC_MOD_BEFOREINSERT) {
            const int position = FText->Units(change.Position);
            UpdateFoldLevels(
                FLive.Edit(*FText, position, 0, FText->Units(change.Position + change.Inserted) - position));
            if (Inserted)
                Inserted(change.Position, change.Inserted, change.Type);
        } else {
            UpdateFoldLevels(FLive.Edit(*FText, change.RemovedAt, change.Removed, 0));
        }
    }

private:
    void StyleRange(int Start, int End)
    {
        if (!editor() || End <= Start)
            return;
        const int startUnits = FText->Units(Start);
        const std::vector<TSQLToken> tokens = Live().Tokens(startUnits, FText->Units(End));
        const char* bytes = FText->RangePointer(Start, End);
        // Token bounds to bytes, walking the UTF-8 text forward from Start.
        long byte = Start;
        int units = startUnits;
        auto byteOf = [&](int Units) {
            while (units < Units && byte < End) {
                const auto c = static_cast<unsigned char>(bytes[byte - Start]);
                const int n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                byte += n;
                units += n == 4 ? 2 : 1;
            }
            return std::min<long>(byte, End);
        };
        startStyling(Start);
        long pos = Start;
        auto styleTo = [&](long To, int Style) {
            if (To > pos) {
                setStyling(int(To - pos), Style);
                pos = To;
            }
        };
        for (const TSQLToken& t : tokens) {
            styleTo(byteOf(t.Start), ssDefault);
            styleTo(byteOf(t.End()), TSQLLexer::StyleOf(t.Type));
        }
        styleTo(End, ssDefault);
    }

    // Sets the fold levels of the lines of Spans (UTF-16 positions) from the folds over them: a fold's
    // first line heads it, its other lines are one level deeper.
    void UpdateFoldLevels(std::vector<TSQLSpan> Spans)
    {
        const long lines = FText->Lines();
        std::vector<std::pair<long, long>> ranges;
        for (const TSQLSpan& s : Spans)
            ranges.push_back({FText->Line(s.first), FText->Line(std::max(s.first, s.second))});
        std::sort(ranges.begin(), ranges.end());
        std::vector<std::pair<long, long>> merged;
        for (const auto& r : ranges) {
            if (!merged.empty() && r.first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, r.second);
            else
                merged.push_back(r);
        }
        for (const auto& [first, last] : merged)
            SetFoldLevels(first, std::min(last, lines - 1));
    }

    void SetFoldLevels(long First, long Last)
    {
        if (Last < First)
            return;
        QsciScintilla* e = editor();
        const size_t count = size_t(Last - First + 1);
        std::vector<int> delta(count + 1, 0);
        std::vector<bool> header(count, false);
        const int from = int(FText->LineStartUnits(First));
        const int to = Last + 1 < FText->Lines() ? int(FText->LineStartUnits(Last + 1)) : FLive.TextLength();
        for (const TSQLFold& f : FLive.Folds(from, to)) {
            const long first = FText->Line(f.Start);
            const long last = FText->Line(std::max(f.Start, f.End - 1));
            if (last <= first)
                continue;
            if (first >= First && first <= Last)
                header[size_t(first - First)] = true;
            // Lines (first, last] are inside, clipped to [First, Last].
            const long a = std::max(first + 1, First), b = std::min(last, Last);
            if (a <= b) {
                ++delta[size_t(a - First)];
                --delta[size_t(b - First) + 1];
            }
        }
        int depth = 0;
        for (size_t i = 0; i < count; ++i) {
            depth += delta[i];
            int level = QsciScintillaBase::SC_FOLDLEVELBASE + depth;
            if (header[i])
                level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
            const long line = First + long(i);
            if (int(e->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line)) != level)
                e->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, line, level);
        }
    }

    struct TChange {
        int Position = 0; // bytes
        int Inserted = 0; // bytes
        int Type = 0;
        int RemovedAt = 0; // UTF-16 units
        int Removed = 0;
    };

    TSQLIncrementalAnalysis FLive;
    std::unique_ptr<TEditorText> FText;
    std::optional<TChange> FChange; // announced, not yet taken into the analysis
};

// ---- TSQLEditorFrame ------------------------------------------------------------------------------------

TSQLEditorFrame::TSQLEditorFrame(QWidget* AOwner) : QWidget(AOwner)
{
    Editor = new QsciScintilla(this);
    Editor->setObjectName(QStringLiteral("Editor"));
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("SpTBXStatusBar1"));
    StatusBar->setSizeGripEnabled(false);
    liPos = new QLabel(QStringLiteral("0: 0"));
    liMode = new QLabel(QStringLiteral("Insert"));
    liModified = new QLabel;
    liPos->setMinimumWidth(80);
    auto separator = [] {
        auto* line = new QFrame;
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    StatusBar->addWidget(liPos);
    StatusBar->addWidget(separator());
    StatusBar->addWidget(liMode);
    StatusBar->addWidget(separator());
    StatusBar->addWidget(liModified, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Editor, 1);
    layout->addWidget(StatusBar);

    bool consolas = false;
    FEditorColor = palette().color(QPalette::Base);
    FLexer = new TSQLSyntaxLexer(Editor);
    FLexer->Family = FontFamily(&consolas);
    FLexer->Paper = FEditorColor;
    FLexer->setDefaultFont(FLexer->StyleFont(ssDefault));
    FLexer->setDefaultPaper(FEditorColor);

    Editor->setUtf8(true);
    Editor->setLexer(FLexer);
    Editor->setTabWidth(4);
    Editor->setAutoIndent(true);
    Editor->setBackspaceUnindents(true);
    Editor->setCaretLineVisible(true);
    Editor->setCaretLineBackgroundColor(FLexer->defaultPaper(ssCurrentLine));
    Editor->SendScintilla(QsciScintillaBase::SCI_SETCARETLINEVISIBLEALWAYS, 1);
    Editor->setSelectionBackgroundColor(FLexer->defaultPaper(ssMarkedBlock));
    Editor->setSelectionForegroundColor(FLexer->defaultColor(ssMarkedBlock));
    Editor->SendScintilla(QsciScintillaBase::SCI_SETENDATLASTLINE, 0);
    // A horizontal scroll bar only for lines wider than the window.
    Editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTH, 1);
    Editor->SendScintilla(QsciScintillaBase::SCI_SETSCROLLWIDTHTRACKING, 1);
    Editor->setMarginLineNumbers(LineNumberMargin, true);
    Editor->setMarginsForegroundColor(QColor(122, 182, 254));
    Editor->setMarginWidth(SymbolMargin, 0);
    Editor->setFolding(QsciScintilla::BoxedTreeFoldStyle, FoldMargin);
    Editor->setMarginWidth(FoldMargin, 16);
    // Table names come only from this frame's popup.
    Editor->setAutoCompletionSource(QsciScintilla::AcsNone);
    Editor->setAutoCompletionThreshold(-1);
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETSEPARATOR, '\n'); // names may hold blanks
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETTYPESEPARATOR, 0x1E);
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETORDER, QsciScintillaBase::SC_ORDER_CUSTOM);
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETIGNORECASE, 1);
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSETMAXHEIGHT, 13); // 200 pixels of 15-pixel rows

    BuildGutterButtons();
    if (consolas) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        SetFontSize(screen && screen->geometry().width() > 1200 ? 14 : 12);
    } else {
        QFont numbers(FLexer->Family);
        numbers.setPointSize(DesignedLineNumberSize);
        Editor->setMarginsFont(numbers);
        UpdateLineNumberWidth();
    }

    connect(Editor, &QsciScintillaBase::SCN_UPDATEUI, this, Guard([this](int) {
                if (Editor->lines() != FLineCount)
                    UpdateLineNumberWidth();
                EditorCaretPosChanged();
                EditorChange();
            }));
    FLexer->Inserted = [this](int Position, int Length, int Type) { EditorModified(Position, Type, Length); };
    Editor->installEventFilter(this);
    Editor->viewport()->installEventFilter(this);

    SetSQL(QString());
    Editor->SendScintilla(QsciScintillaBase::SCI_EMPTYUNDOBUFFER);
}

TSQLEditorFrame::~TSQLEditorFrame() = default;

void TSQLEditorFrame::SetProperties(TDBConnectProperties* Value)
{
    KV_ASSERT(Value, QStringLiteral("Properties is nil"));
    FProperties = Value;
    FTableListFailed = false;
    FLexer->Rules.SetKeywords(TSQLLexer::SplitKeywords(Value->Keywords()));
    FLexer->Restyle();
}

QString TSQLEditorFrame::SQL() const
{
    return Editor->text();
}

void TSQLEditorFrame::SetSQL(const QString& Value)
{
    // One undoable step (QsciScintilla::setText would forget the undo history): text replaced from the
    // history can be brought back with Ctrl+Z.
    TBoolScope settingText(FSettingText);
    const bool readOnly = Editor->isReadOnly();
    Editor->setReadOnly(false);
    const QByteArray text = Value.toUtf8();
    Editor->SendScintilla(QsciScintillaBase::SCI_SETTEXT, text.constData());
    FLexer->ApplyChange(); // while the new text is known to be no typing
    Editor->setReadOnly(readOnly);
    UpdateLineNumberWidth();
}

void TSQLEditorFrame::SetReadOnly(bool Value)
{
    Editor->setReadOnly(Value);
}

void TSQLEditorFrame::SetLexerVariant(TSQLLexerVariant Value)
{
    FLexer->Rules.SetVariant(Value);
    FLexer->Restyle();
}

TSQLLexerVariant TSQLEditorFrame::LexerVariant() const
{
    return FLexer->Rules.Variant();
}

void TSQLEditorFrame::SetCompletionEnabled(bool Value)
{
    FCompletionEnabled = Value;
    if (!Value)
        Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCCANCEL);
}

void TSQLEditorFrame::SetFontSize(int Size)
{
    FFontSize = Size;
    FLexer->Size = Size;
    for (int style = 0; style < SQLStyleCount; ++style)
        FLexer->setFont(FLexer->StyleFont(style), style);
    FLexer->setDefaultFont(FLexer->StyleFont(ssDefault));
    QFont numbers(FLexer->Family);
    numbers.setPointSize(std::max(1, Size - 1));
    Editor->setMarginsFont(numbers);
    UpdateLineNumberWidth();
}

void TSQLEditorFrame::SetEditorColor(const QColor& Value)
{
    FEditorColor = Value;
    FLexer->Paper = Value;
    for (int style = 0; style < SQLStyleCount; ++style)
        if (style != ssComment && style != ssMarkedBlock && style != ssCurrentLine)
            FLexer->setPaper(Value, style);
    FLexer->setDefaultPaper(Value);
    Editor->SendScintilla(QsciScintillaBase::SCI_STYLESETBACK, QsciScintillaBase::STYLE_DEFAULT, Value);
}

void TSQLEditorFrame::BuildGutterButtons()
{
    // Both buttons in one 32x16 picture, as the gutter's picture list holds them; the colour of the
    // top-left pixel is the transparent one.
    const QColor transparent(255, 0, 255);
    QImage buttons(32, 16, QImage::Format_RGB888);
    buttons.fill(transparent);
    {
        QPainter p(&buttons);
        const QColor border = palette().color(QPalette::Dark);
        for (int left : {1, 17}) {
            const QRect face(left, 1, 14, 14);
            QLinearGradient fill(face.topLeft(), face.bottomLeft());
            fill.setColorAt(0, QColor(255, 255, 255));
            fill.setColorAt(1, palette().color(QPalette::Button));
            p.fillRect(face, fill);
            p.setPen(border);
            p.drawRect(face.adjusted(0, 0, -1, -1));
        }
        p.setPen(Qt::black);
        p.drawLine(5, 7, 10, 7);   // minus
        p.drawLine(21, 7, 26, 7);  // plus
        p.drawLine(23, 5, 23, 10); //
    }
    auto piece = [&](int Left) {
        QImage image = buttons.copy(Left, 0, 16, 16).convertToFormat(QImage::Format_ARGB32);
        const QRgb key = buttons.pixel(0, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) == key)
                    image.setPixel(x, y, qRgba(0, 0, 0, 0));
        return image;
    };
    const QImage minus = piece(0);
    const QImage plus = piece(16);
    Editor->markerDefine(minus, QsciScintillaBase::SC_MARKNUM_FOLDEROPEN);
    Editor->markerDefine(minus, QsciScintillaBase::SC_MARKNUM_FOLDEROPENMID);
    Editor->markerDefine(plus, QsciScintillaBase::SC_MARKNUM_FOLDER);
    Editor->markerDefine(plus, QsciScintillaBase::SC_MARKNUM_FOLDEREND);

    // The gutter: the button face mixed with white, 40 % to 60 %.
    const QColor face = palette().color(QPalette::Button);
    auto mix = [](int Channel) { return qRound(Channel * 0.4 + 255 * 0.6); };
    FGutterColor = QColor(mix(face.red()), mix(face.green()), mix(face.blue()));
    Editor->setFoldMarginColors(FGutterColor, FGutterColor);
    Editor->setMarginsBackgroundColor(FGutterColor);
    const QColor line(170, 170, 170);
    for (int marker : {QsciScintillaBase::SC_MARKNUM_FOLDERSUB, QsciScintillaBase::SC_MARKNUM_FOLDERTAIL,
                       QsciScintillaBase::SC_MARKNUM_FOLDERMIDTAIL}) {
        Editor->setMarkerForegroundColor(line, marker);
        Editor->setMarkerBackgroundColor(line, marker);
    }
}

void TSQLEditorFrame::LoadTables()
{
    if (FTables || !FProperties)
        return;
    if (FTableListFailed && !(FTableListFailedClosed && FProperties->Connected()))
        return;
    QStringList names;
    try {
        FProperties->GetTableNames(names);
    } catch (...) {
        FTableListFailed = true;
        FTableListFailedClosed = !FProperties->Connected();
        throw;
    }
    FTableListFailed = false;
    auto tables = std::make_unique<TWideStringHash>();
    tables->LoadStrings(names);
    FTables = std::move(tables);
}

void TSQLEditorFrame::FillTableList(QStringList& Strings)
{
    LoadTables();
    if (!FTables)
        return;
    Strings.reserve(Strings.size() + FTables->Count());
    for (int i = 0; i < FTables->Count(); ++i)
        Strings << FTables->GetKey(i);
}

QStringList TSQLEditorFrame::acpTablesGetAutoCompleteList(int CaretOffset)
{
    QStringList list;
    if (FCompletionEnabled && FLexer->Live().OffersTables(CaretOffset))
        FillTableList(list);
    return list;
}

TSQLAnalysis TSQLEditorFrame::Analysis() const
{
    return FLexer->Live().Analysis(SQL());
}

const TSQLIncrementalAnalysis& TSQLEditorFrame::LiveAnalysis() const
{
    return FLexer->Live();
}

int TSQLEditorFrame::CaretOffset() const
{
    return FLexer->Text()->Units(Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS));
}

void TSQLEditorFrame::EditorCaretPosChanged()
{
    const long pos = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const long line = Editor->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, pos);
    const long lineStart = Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, line);
    const long column = Editor->SendScintilla(QsciScintillaBase::SCI_COUNTCHARACTERS,
                                              static_cast<unsigned long>(lineStart), pos);
    liPos->setText(QStringLiteral("  %1: %2").arg(QString::number(column + 1), QString::number(line + 1)));
}

void TSQLEditorFrame::EditorChange()
{
    liMode->setText(Editor->overwriteMode() ? QStringLiteral("Overwrite") : QStringLiteral("Insert"));
}

void TSQLEditorFrame::EditorModified(int Position, int ModificationType, int Length)
{
    // One character is at most four bytes: anything longer never opens the list.
    if (!FCompletionEnabled || FSettingText || !(ModificationType & QsciScintillaBase::SC_PERFORMED_USER) ||
        Length <= 0 || Length > 4)
        return;
    // The inserted text and the character before it are all the trigger needs.
    const long start =
        Position > 0 ? Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONBEFORE, Position) : 0;
    QByteArray bytes(Position + Length - int(start) + 1, '\0'); // room for the terminating NUL
    Editor->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, start, long(Position + Length), bytes.data());
    const QString before = QString::fromUtf8(bytes.constData(), Position - int(start));
    const QString inserted = QString::fromUtf8(bytes.constData() + (Position - start), Length);
    if (!CompletionTrigger(before + inserted, int(before.size()), int(inserted.size())))
        return;
    // Not from inside the change notification: the popup opens once the editor has settled, once for
    // any number of keys typed meanwhile.
    if (FTableListPending)
        return;
    FTableListPending = true;
    QMetaObject::invokeMethod(this, Guard([this] {
                                  FTableListPending = false;
                                  ShowTableList();
                              }),
                              Qt::QueuedConnection);
}

void TSQLEditorFrame::ShowTableList()
{
    if (!FCompletionEnabled)
        return;
    const QStringList list = acpTablesGetAutoCompleteList(CaretOffset());
    if (list.isEmpty())
        return; // an empty popup is not shown
    const long pos = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    const long wordStart = Editor->SendScintilla(QsciScintillaBase::SCI_WORDSTARTPOSITION, pos, 1L);
    const QByteArray items = list.join(u'\n').toUtf8();
    Editor->SendScintilla(QsciScintillaBase::SCI_AUTOCSHOW, uintptr_t(pos - wordStart), items.constData());
}

bool TSQLEditorFrame::EditorMouseWheel(QWheelEvent* Event)
{
    if (FForwardingWheel || !(Event->modifiers() & Qt::ControlModifier))
        return false; // the editor scrolls as usual
    const int delta = Event->angleDelta().y();
    if (Event->modifiers() == Qt::ControlModifier && Event->buttons() == Qt::NoButton && delta != 0) {
        int size = FFontSize;
        if (delta > 0 && size < MaxFontSize)
            ++size;
        else if (delta < 0 && size > MinFontSize)
            --size;
        SetFontSize(size);
        return true;
    }
    // Ctrl with other keys or buttons (or a sideways wheel) scrolls: QScintilla would zoom on any Ctrl.
    QWheelEvent plain(Event->position(), Event->globalPosition(), Event->pixelDelta(), Event->angleDelta(),
                      Event->buttons(), Event->modifiers() & ~Qt::ControlModifier, Event->phase(),
                      Event->inverted(), Event->source());
    TBoolScope forwarding(FForwardingWheel);
    QCoreApplication::sendEvent(Editor->viewport(), &plain);
    return true;
}

bool TSQLEditorFrame::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == Editor->viewport() && Event->type() == QEvent::Wheel) {
        bool taken = false;
        GuardCall([&] { taken = EditorMouseWheel(static_cast<QWheelEvent*>(Event)); });
        return taken;
    }
    if (Watched == Editor && (Event->type() == QEvent::Show || Event->type() == QEvent::FocusIn))
        QMetaObject::invokeMethod(this, Guard([this] { FollowAssistiveTechnology(); }), Qt::QueuedConnection);
    if (Watched == Editor && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Insert)
        // The mode flips while the key is handled; read it afterwards.
        QMetaObject::invokeMethod(this, Guard([this] { EditorChange(); }), Qt::QueuedConnection);
    return QWidget::eventFilter(Watched, Event);
}

void TSQLEditorFrame::FollowAssistiveTechnology()
{
    // The control's accessibility interface turns the caret's position into a count of the characters
    // before it (a walk from the start of the text) on every update of the view, and needs every change
    // reported once made, each costing the same walk: each key costs time in proportion to the text. With
    // an assistive technology running it gets all it needs; with none it serves nobody: it is dropped
    // (made again on demand once one runs) and the changes are reported only before they happen.
    const bool active = QAccessible::isActive();
    FLexer->ReportChangesAfter(active);
    if (active)
        return;
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Editor))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(accessible));
}

void TSQLEditorFrame::changeEvent(QEvent* Event)
{
    // A disabled editor shows no current line.
    if (Event->type() == QEvent::EnabledChange) {
        Editor->setCaretLineVisible(isEnabled());
        // Enabled again, as when its connection is back: the table names may be asked for again.
        if (isEnabled())
            RetryTableList();
    }
    QWidget::changeEvent(Event);
}

void TSQLEditorFrame::UpdateLineNumberWidth()
{
    const int lines = Editor->lines();
    FLineCount = lines;
    const int digits = int(QString::number(std::max(lines, 1)).size());
    Editor->setMarginWidth(LineNumberMargin, QString(std::max(digits, 2) + 1, u'9'));
}
