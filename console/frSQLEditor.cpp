#include "frSQLEditor.h"

#include "DBConnectProp.h"
#include "ExceptionHandler.h"
#include "Exceptions.h"
#include "xHash.h"

#include <Qsci/qscilexercustom.h>
#include <Qsci/qsciscintilla.h>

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

// UTF-8 length of each UTF-16 unit (a surrogate pair is 4 bytes, 2 per unit).
int Utf8Units(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return 1;
    if (u < 0x800 || c.isSurrogate())
        return 2;
    return 3;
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

// The SQL lexer on QScintilla: styles the text from the lexer's tokens and sets the fold levels from its
// ranges. The whole text is analysed again after each change (ranges depend on everything before them).
class TSQLSyntaxLexer : public QsciLexerCustom {
public:
    explicit TSQLSyntaxLexer(QObject* Parent) : QsciLexerCustom(Parent) {}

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
        if (Editor)
            QObject::connect(
                Editor, &QsciScintillaBase::SCN_MODIFIED, this,
                Guard([this](int, int Type, const char*, int, int, int, int, int, int, int) {
                    if (Type & (QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_MOD_DELETETEXT))
                        FDirty = true;
                }));
    }

    void styleText(int Start, int End) override
    {
        GuardCall([&] { StyleRange(Start, End); });
    }

    // The analysis of the current text.
    const TSQLAnalysis& Analysis()
    {
        if (FDirty)
            Update();
        return FAnalysis;
    }

    // The rules changed (keywords, variant): analyse and style everything again.
    void Restyle()
    {
        FDirty = true;
        if (editor())
            editor()->recolor();
    }

    TSQLLexer Rules;
    QString Family;
    int Size = DesignedFontSize;
    QColor Paper = Qt::white;

private:
    void StyleRange(int Start, int End)
    {
        if (!editor())
            return;
        Analysis();
        const std::vector<TSQLToken>& tokens = FAnalysis.Tokens();
        startStyling(Start);
        int pos = Start;
        auto styleTo = [&](int To, int Style) {
            To = std::min(To, End);
            if (To > pos) {
                setStyling(To - pos, Style);
                pos = To;
            }
        };
        // The first token that ends after Start.
        auto it = std::partition_point(tokens.begin(), tokens.end(),
                                       [&](const TSQLToken& t) { return FBytes[size_t(t.End())] <= Start; });
        for (; it != tokens.end() && pos < End; ++it) {
            styleTo(FBytes[size_t(it->Start)], ssDefault);
            styleTo(FBytes[size_t(it->End())], TSQLLexer::StyleOf(it->Type));
        }
        styleTo(End, ssDefault);
    }

    void Update()
    {
        QsciScintilla* e = editor();
        const int length = int(e->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
        const auto* text =
            static_cast<const char*>(e->SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
        const QString s = QString::fromUtf8(text, length);
        FAnalysis = Rules.Analyze(s);
        FBytes.assign(size_t(s.size()) + 1, 0);
        for (qsizetype i = 0; i < s.size(); ++i)
            FBytes[size_t(i) + 1] = FBytes[size_t(i)] + Utf8Units(s[i]);
        FDirty = false;
        UpdateFoldLevels();
    }

    void UpdateFoldLevels()
    {
        QsciScintilla* e = editor();
        const int lines = int(e->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT));
        std::vector<int> delta(size_t(lines) + 1, 0);
        std::vector<bool> header(size_t(lines), false);
        auto lineOf = [&](int Offset) {
            return int(e->SendScintilla(QsciScintillaBase::SCI_LINEFROMPOSITION, FBytes[size_t(Offset)]));
        };
        for (const TSQLFold& f : FAnalysis.Folds()) {
            const int first = lineOf(f.Start);
            const int last = lineOf(std::max(f.Start, f.End - 1));
            if (last <= first)
                continue;
            header[size_t(first)] = true;
            ++delta[size_t(first) + 1];
            --delta[size_t(last) + 1];
        }
        int depth = 0;
        for (int line = 0; line < lines; ++line) {
            depth += delta[size_t(line)];
            int level = QsciScintillaBase::SC_FOLDLEVELBASE + depth;
            if (header[size_t(line)])
                level |= QsciScintillaBase::SC_FOLDLEVELHEADERFLAG;
            if (int(e->SendScintilla(QsciScintillaBase::SCI_GETFOLDLEVEL, line)) != level)
                e->SendScintilla(QsciScintillaBase::SCI_SETFOLDLEVEL, line, level);
        }
    }

    TSQLAnalysis FAnalysis;
    std::vector<int> FBytes; // UTF-16 offset -> UTF-8 byte offset
    bool FDirty = true;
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
                EditorCaretPosChanged();
                EditorChange();
            }));
    connect(Editor, &QsciScintillaBase::SCN_MODIFIED, this,
            Guard([this](int Position, int Type, const char* Text, int Length, int LinesAdded, int, int, int,
                         int, int) {
                if (LinesAdded != 0)
                    UpdateLineNumberWidth();
                EditorModified(Position, Type, Text, Length);
            }));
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
    Editor->setReadOnly(readOnly);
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
    if (FCompletionEnabled && Analysis().OffersTables(CaretOffset))
        FillTableList(list);
    return list;
}

TSQLAnalysis TSQLEditorFrame::Analysis() const
{
    return FLexer->Analysis();
}

int TSQLEditorFrame::CaretOffset() const
{
    const long pos = Editor->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS);
    return int(Editor->SendScintilla(QsciScintillaBase::SCI_COUNTCODEUNITS, 0UL, pos));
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

void TSQLEditorFrame::EditorModified(int Position, int ModificationType, const char* Text, int Length)
{
    if (!FCompletionEnabled || FSettingText || !(ModificationType & QsciScintillaBase::SC_MOD_INSERTTEXT) ||
        !(ModificationType & QsciScintillaBase::SC_PERFORMED_USER) || !Text)
        return;
    // The inserted text and the character before it are all the trigger needs.
    const QString inserted = QString::fromUtf8(Text, Length);
    QString before;
    if (Position > 0) {
        const long start = Editor->SendScintilla(QsciScintillaBase::SCI_POSITIONBEFORE, Position);
        QByteArray bytes(Position - int(start) + 1, '\0'); // room for the terminating NUL
        Editor->SendScintilla(QsciScintillaBase::SCI_GETTEXTRANGE, start, long(Position), bytes.data());
        before = QString::fromUtf8(bytes.constData(), Position - int(start));
    }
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
    if (Watched == Editor && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Insert)
        // The mode flips while the key is handled; read it afterwards.
        QMetaObject::invokeMethod(this, Guard([this] { EditorChange(); }), Qt::QueuedConnection);
    return QWidget::eventFilter(Watched, Event);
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
    const int digits = int(QString::number(std::max(lines, 1)).size());
    Editor->setMarginWidth(LineNumberMargin, QString(std::max(digits, 2) + 1, u'9'));
}
