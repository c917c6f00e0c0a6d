// The SQL text control on QScintilla: styles and folds from the lexer, the status line, zoom, and the
// table-name popup filled from the TDS test server's catalogue.
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"

#include "CatalogServer.h"
#include "MSSQLConnectProp.h"
#include "frSQLEditor.h"

#include <Qsci/qscilexer.h>
#include <Qsci/qsciscintilla.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QWheelEvent>

#include <random>

using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

namespace {

// Sends the press and then the release straight to the widget, synchronously, so whatever the key
// does has happened by the time the call returns.
void Press(QWidget* Target, int Key, Qt::KeyboardModifiers Modifiers = Qt::NoModifier)
{
    QKeyEvent press(QEvent::KeyPress, Key, Modifiers);
    QApplication::sendEvent(Target, &press);
    QKeyEvent release(QEvent::KeyRelease, Key, Modifiers);
    QApplication::sendEvent(Target, &release);
}

// Builds a vertical wheel event at a fixed point of the viewport. In Qt's convention a Delta of
// 120 is one notch, with positive values rolling away from the user.
void Wheel(QsciScintilla* Editor, int Delta, Qt::KeyboardModifiers Modifiers)
{
    const QPointF at(50, 20);
    QWheelEvent e(at, Editor->viewport()->mapToGlobal(at), QPoint(), QPoint(0, Delta), Qt::NoButton,
                  Modifiers, Qt::NoScrollPhase, false);
    // QsciScintilla is a QAbstractScrollArea, which takes wheel input on its viewport, so the
    // event is sent there and not to the editor widget.
    QApplication::sendEvent(Editor->viewport(), &e);
}

// Pins the call to the overload taking unsigned long and long, so literal arguments in the tests
// do not pick another SendScintilla overload.
long Send(QsciScintilla* Editor, unsigned Message, unsigned long W = 0, long L = 0)
{
    return Editor->SendScintilla(Message, W, L);
}

// The fixture gives each test a catalogue server with one database, connection properties pointing
// at it, and a shown frame. The properties are not handed to the frame here: tests that need the
// table list call SetProperties themselves.
class TSQLEditorTest : public TConsoleTest {
protected:
    TSQLEditorTest()
    {
        Server.AddDatabase("shop");
        // Three tables, one of them with a space in its name, so the table-name tests expect
        // exactly three names.
        Server.Run("shop", R"(
CREATE TABLE [dbo].[orders] ([id] int NOT NULL PRIMARY KEY)
GO
CREATE TABLE [dbo].[customer] ([id] int NOT NULL PRIMARY KEY)
GO
CREATE TABLE [dbo].[order line] ([id] int NOT NULL)
)");
        Server.Start();
        // The server name is read only after Start, and the database is fixed to the one created
        // above.
        Props.SetServer(Server.ServerName());
        Props.SetLogin(QString::fromLatin1(TestLogin));
        Props.SetPassword(QString::fromLatin1(TestPassword));
        Props.SetDatabase(QStringLiteral("shop"));
        // The frame is shown at a fixed size, so wheel scrolling over the 300-line text and the
        // completion popup act on a visible viewport of known height.
        Frame.resize(600, 300);
        Frame.show();
    }

    // The style QScintilla holds at a character offset of the text.
    int StyleAt(int Offset)
    {
        QsciScintilla* e = Frame.Editor;
        // SCI_COLOURISE with an end of -1 styles the whole document first, so the byte read below
        // never holds a stale or unstyled value.
        Send(e, QsciScintillaBase::SCI_COLOURISE, 0, -1);
        // Scintilla stores UTF-8, so a UTF-16 offset must become a byte position. In the first
        // test the "," sits at character 12 but at byte 14, because ö and ß take two bytes each.
        const long pos = Send(e, QsciScintillaBase::SCI_POSITIONRELATIVECODEUNITS, 0, Offset);
        return int(Send(e, QsciScintillaBase::SCI_GETSTYLEAT, pos));
    }

    // SCI_AUTOCACTIVE is nonzero only while an autocompletion list is on screen.
    bool PopupShown() { return Send(Frame.Editor, QsciScintillaBase::SCI_AUTOCACTIVE) != 0; }

    // Members are built in declaration order and destroyed in reverse, so the frame goes before
    // the properties and the server it may use.
    TCatalogServer Server;
    TMSSQLConnectProperties Props;
    TSQLEditorFrame Frame;
};

TEST_F(TSQLEditorTest, TokensAreStyledAtTheirCharactersAndKeywordsComeFromTheConnection)
{
    // The text mixes multibyte letters, a double-quoted name, a comment spanning a line break and
    // a number. Byte and character offsets therefore drift apart along the line.
    const QString text = QStringLiteral("select Größe, 'é' from \"t\" /* c\n ä */ where n = 1.5 and foo");
    Frame.SetSQL(text);
    const struct {
        const char* Word;
        int Style;
    } cases[] = {
        {"select", ssSection}, {"Größe", ssIdentifier}, {",", ssSymbol},       {"'", ssDefault},
        {"\"t\"", ssString},   {"/* c", ssComment},     {"ä */", ssComment},   {"where", ssSection},
        {"1.5", ssNumber},     {"and", ssReservedWord}, {"foo", ssIdentifier},
    };
    // Every character of each word is checked, so a byte/character mix-up shows as a wrong style
    // on a later character. Words are found by their first occurrence: the "'" case checks the
    // opening quote of 'é', which is expected in the default style and not as a string.
    for (const auto& c : cases) {
        const QString word = QString::fromUtf8(c.Word);
        const int at = int(text.indexOf(word));
        for (int i = 0; i < word.size(); ++i)
            EXPECT_EQ(StyleAt(at + i), c.Style) << c.Word << " at " << i;
    }

    // The connection's keywords replace the designed ones.
    class TProps : public TMSSQLConnectProperties {
    public:
        QString Keywords() override { return QStringLiteral("foo; and"); }
    } props;
    // Handing over new properties restyles the existing text without changing it, as the SQL()
    // check below confirms.
    Frame.SetProperties(&props);
    EXPECT_EQ(StyleAt(int(text.indexOf(u"foo"))), ssReservedWord);
    EXPECT_EQ(StyleAt(int(text.indexOf(u"and"))), ssIdentifier);
    EXPECT_EQ(Frame.SQL(), text);
    // A null properties pointer is rejected with an assertion exception and not ignored.
    EXPECT_THROW(Frame.SetProperties(nullptr), EAssertionFailed);
}

TEST_F(TSQLEditorTest, StylesCarryTheirColoursAndFonts)
{
    QsciScintilla* e = Frame.Editor;
    // Scintilla packs colours as 0xBBGGRR, red in the low byte. 0x800000 therefore decodes to
    // QColor(0, 0, 128).
    auto rgb = [&](unsigned Message, int Style) {
        const long bgr = Send(e, Message, Style);
        return QColor(int(bgr & 0xFF), int(bgr >> 8 & 0xFF), int(bgr >> 16 & 0xFF));
    };
    const struct {
        int Style;
        QColor Fore;
        bool Bold;
    } cases[] = {
        {ssReservedWord, QColor(0, 0, 128), true},
        {ssSection, QColor(0, 0, 128), true},
        {ssString, QColor(128, 0, 128), false},
        {ssComment, QColor(0, 128, 128), false},
        {ssNumber, QColor(0, 0, 255), true},
        {ssSymbol, Frame.palette().color(QPalette::WindowText), true},
        {ssIdentifier, Frame.palette().color(QPalette::WindowText), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETFORE, c.Style), c.Fore) << c.Style;
        EXPECT_EQ(e->lexer()->font(c.Style).bold(), c.Bold) << c.Style;
        // Every listed style is expected at the frame's current font size.
        EXPECT_EQ(Send(e, QsciScintillaBase::SCI_STYLEGETSIZE, c.Style), Frame.FontSize()) << c.Style;
    }
    // Comments keep their own grey background while identifiers use the palette's Base colour.
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETBACK, ssComment), QColor(239, 239, 239));
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETBACK, ssIdentifier), Frame.palette().color(QPalette::Base));
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETFORE, QsciScintillaBase::STYLE_LINENUMBER),
              QColor(122, 182, 254));
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_GETCARETLINEBACK, 0), QColor(251, 255, 223));

    // A new editor colour changes the background of ordinary styles, but the comment background
    // stays at its own grey.
    Frame.SetEditorColor(QColor(232, 232, 232));
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETBACK, ssIdentifier), QColor(232, 232, 232));
    EXPECT_EQ(rgb(QsciScintillaBase::SCI_STYLEGETBACK, ssComment), QColor(239, 239, 239));
}

TEST_F(TSQLEditorTest, StatusLineShowsTheCaretInCharactersAndTheInsertMode)
{
    QsciScintilla* e = Frame.Editor;
    // The status labels are read only after pending events run, so any update delivered through
    // the event loop has arrived.
    QApplication::processEvents();
    EXPECT_EQ(Frame.liPos->text(), QStringLiteral("  1: 1"));
    EXPECT_EQ(Frame.liMode->text(), QStringLiteral("Insert"));

    TypeText(e, QStringLiteral("ab\nπx"));
    QApplication::processEvents();
    EXPECT_EQ(Frame.liPos->text(), QStringLiteral("  3: 2"));
    EXPECT_EQ(Frame.CaretOffset(), 5);

    Press(e, Qt::Key_Insert);
    QApplication::processEvents();
    EXPECT_EQ(Frame.liMode->text(), QStringLiteral("Overwrite"));
    // In overwrite mode, typing at the line start replaces π with ñ instead of inserting before
    // it.
    Press(e, Qt::Key_Home);
    TypeText(e, QStringLiteral("ñ"));
    EXPECT_EQ(Frame.SQL(), QStringLiteral("ab\nñx"));
    Press(e, Qt::Key_Insert);
    QApplication::processEvents();
    EXPECT_EQ(Frame.liMode->text(), QStringLiteral("Insert"));
}

TEST_F(TSQLEditorTest, CtrlWheelZoomsBetween6And72PointsAndOtherModifiersScroll)
{
    QsciScintilla* e = Frame.Editor;
    const int start = Frame.FontSize();
    // One notch up with Ctrl raises the frame's size by one point, and the lexer styles follow it.
    Wheel(e, 120, Qt::ControlModifier);
    EXPECT_EQ(Frame.FontSize(), start + 1);
    EXPECT_EQ(Send(e, QsciScintillaBase::SCI_STYLEGETSIZE, ssReservedWord), start + 1);
    // The line-number margin keeps the size it had, so only the text styles zoom.
    EXPECT_EQ(Send(e, QsciScintillaBase::SCI_STYLEGETSIZE, QsciScintillaBase::STYLE_LINENUMBER), start);

    // From 71, two notches stop at 72; from 7, two notches down stop at 6.
    Frame.SetFontSize(71);
    Wheel(e, 120, Qt::ControlModifier);
    Wheel(e, 120, Qt::ControlModifier);
    EXPECT_EQ(Frame.FontSize(), 72);
    Frame.SetFontSize(7);
    Wheel(e, -120, Qt::ControlModifier);
    Wheel(e, -120, Qt::ControlModifier);
    EXPECT_EQ(Frame.FontSize(), 6);
    // Reset to 10, so the scroll checks below can expect the size not to change.
    Frame.SetFontSize(10);

    QStringList lines;
    // 300 lines are enough to overflow the 300-pixel frame, so wheel scrolling has somewhere to
    // go.
    for (int i = 0; i < 300; ++i)
        lines << QStringLiteral("select %1").arg(i);
    Frame.SetSQL(lines.join(u'\n'));
    Send(e, QsciScintillaBase::SCI_GOTOPOS, 0);
    QApplication::processEvents();
    // Ctrl+Shift and no modifier must both scroll down on a negative delta. The font size stays at
    // 10 and Scintilla's own zoom stays 0, so the built-in Ctrl-wheel zoom is never used.
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
                                       Qt::KeyboardModifiers(Qt::NoModifier)}) {
        const long first = Send(e, QsciScintillaBase::SCI_GETFIRSTVISIBLELINE);
        Wheel(e, -120, mods);
        EXPECT_GT(Send(e, QsciScintillaBase::SCI_GETFIRSTVISIBLELINE), first) << mods;
        EXPECT_EQ(Frame.FontSize(), 10);
        EXPECT_EQ(Send(e, QsciScintillaBase::SCI_GETZOOM), 0);
    }
}

TEST_F(TSQLEditorTest, SectionsAndCommentsFoldAndAnUnclosedCommentNeverHidesTheStatement)
{
    QsciScintilla* e = Frame.Editor;
    for (TSQLLexerVariant variant : {lvFromSections, lvAnywhere}) {
        Frame.SetLexerVariant(variant);
        Frame.SetSQL(QStringLiteral("/* report\n   of orders */\nselect a,\n  b\nfrom t\nwhere x = 1"));
        // Fold levels come with styling, so the text is styled before folding.
        Send(e, QsciScintillaBase::SCI_COLOURISE, 0, -1);
        Send(e, QsciScintillaBase::SCI_FOLDALL, QsciScintillaBase::SC_FOLDACTION_CONTRACT);
        const bool visible[] = {true, false, true, false, true, true};
        for (int line = 0; line < 6; ++line)
            EXPECT_EQ(Send(e, QsciScintillaBase::SCI_GETLINEVISIBLE, line) != 0, visible[line])
                << "line " << line << " variant " << variant;
        // Expanded again before the next variant sets new text.
        Send(e, QsciScintillaBase::SCI_FOLDALL, QsciScintillaBase::SC_FOLDACTION_EXPAND);
    }
}

TEST_F(TSQLEditorTest, TypingAWordWhereATableGoesOpensTheTableList)
{
    QStringList expected;
    // The expected names come from the properties directly, so the popup is compared with what the
    // server really lists.
    Props.GetTableNames(expected);
    ASSERT_EQ(expected.size(), 3);
    Frame.SetProperties(&Props);
    QsciScintilla* e = Frame.Editor;

    TypeText(e, QStringLiteral("select * from c"));
    QApplication::processEvents();
    ASSERT_TRUE(PopupShown());
    char current[64] = {};
    // The popup's current entry is "customer", the only table starting with c.
    e->SendScintilla(QsciScintillaBase::SCI_AUTOCGETCURRENTTEXT, 0UL, static_cast<void*>(current));
    EXPECT_STREQ(current, "customer");
    // Accepting with Return replaces the typed "c" with the whole name.
    Press(e, Qt::Key_Return);
    EXPECT_EQ(Frame.SQL(), QStringLiteral("select * from customer"));
    // Asked at the start of the word, the list holds all three tables, not just those matching
    // "c".
    EXPECT_EQ(Frame.acpTablesGetAutoCompleteList(int(QStringLiteral("select * from ").size())), expected);

    // No list after "(" (no white space before the letter), for a pasted word, or outside "from".
    for (const char* more : {" where (x", " y"}) {
        TypeText(e, QString::fromLatin1(more));
        QApplication::processEvents();
        EXPECT_FALSE(PopupShown()) << more;
    }
    Frame.SetSQL(QStringLiteral("select * from a, "));
    Send(e, QsciScintillaBase::SCI_DOCUMENTEND);
    // insert() puts text in without typing, which the editor treats like a paste, so no popup
    // opens.
    e->insert(QStringLiteral("or"));
    QApplication::processEvents();
    EXPECT_FALSE(PopupShown());
    // Typing the next table position after the inserted word opens the list again.
    TypeText(e, QStringLiteral(", o"));
    QApplication::processEvents();
    EXPECT_TRUE(PopupShown());
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

// A connection that counts how often the table names are asked of it.
class TCountingTableNames : public TMSSQLConnectProperties {
public:
    // Counts each request, then delegates, so a test can see whether the editor asked the server
    // at all.
    void GetTableNames(QStringList& Items) override
    {
        ++Calls;
        TMSSQLConnectProperties::GetTableNames(Items);
    }
    int Calls = 0;
};

TEST_F(TSQLEditorTest, TheTableListIsOffWhenSwitchedOff)
{
    TCountingTableNames props;
    // Copies the fixture's connection settings; the database is then set explicitly.
    props.Assign(&Props);
    props.SetDatabase(QStringLiteral("shop"));
    Frame.SetProperties(&props);
    // Completion is switched off after the properties are set, so setting them must not have
    // scheduled a fetch.
    Frame.SetCompletionEnabled(false);
    TypeText(Frame.Editor, QStringLiteral("select * from o"));
    QApplication::processEvents();
    EXPECT_FALSE(PopupShown());
    // With completion off, the list is empty and the server is never asked.
    EXPECT_EQ(Frame.acpTablesGetAutoCompleteList(int(Frame.SQL().size())), QStringList());
    EXPECT_EQ(props.Calls, 0);
}

// A failed fetch is reported once; typing on does not try again (each try may wait for the login
// timeout of a server that is gone) until the connection is open again, the editor is enabled again or
// its page asks for a retry.
TEST_F(TSQLEditorTest, AFailedTableFetchIsReportedOnceAndTriedAgainWhenTheConnectionIsBack)
{
    TCountingTableNames props;
    props.Assign(&Props);
    props.SetDatabase(QStringLiteral("shop"));
    // The wrong password makes the first fetch fail with a login error.
    props.SetPassword(QStringLiteral("wrong"));
    Frame.SetProperties(&props);
    QsciScintilla* e = Frame.Editor;
    // Each call appends ", o", so every call types one more table position in the same from list.
    const auto typeWhereATableGoes = [&] {
        TypeText(e, QStringLiteral(", o"));
        QApplication::processEvents();
        return PopupShown();
    };

    TypeText(e, QStringLiteral("select * from o"));
    QApplication::processEvents();
    EXPECT_FALSE(PopupShown());
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("Login failed"))) << Errors[0].toStdString();
    EXPECT_EQ(props.Calls, 1);

    // Correcting the password alone does not lift the block: the three attempts below make no new
    // call.
    props.SetPassword(QString::fromLatin1(TestPassword));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(typeWhereATableGoes());
    EXPECT_EQ(props.Calls, 1);
    // The connection opened by something else (a refresh, a statement run): the next popup asks again.
    props.Connect(QString());
    EXPECT_TRUE(typeWhereATableGoes());
    EXPECT_EQ(props.Calls, 2);
    // The successful retry adds no error, so the first failure is still the only report.
    EXPECT_EQ(Errors.size(), 1) << Errors.join(u'\n').toStdString();
}

TEST_F(TSQLEditorTest, ReplacingTheTextCanBeUndoneAndReadOnlyKeepsTheText)
{
    QsciScintilla* e = Frame.Editor;
    TypeText(e, QStringLiteral("select 1"));
    // Replacing the text through SetSQL goes on the undo stack, so Ctrl+Z brings back the typed
    // text.
    Frame.SetSQL(QStringLiteral("select 2"));
    Press(e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Frame.SQL(), QStringLiteral("select 1"));

    // Read-only mode blocks typing but not SetSQL, which still replaces the text.
    Frame.SetReadOnly(true);
    Frame.SetSQL(QStringLiteral("create view v as select 1"));
    TypeText(e, QStringLiteral("x"));
    EXPECT_EQ(Frame.SQL(), QStringLiteral("create view v as select 1"));
}

TEST_F(TSQLEditorTest, AfterEveryEditStylesFoldsAndTheTableListAreThoseOfTheWholeText)
{
    // Random edits as a user makes them — typing, deleting, pasting over a selection, undoing — on random
    // SQL texts with unclosed comments and strings, CR LF line ends and characters beyond the basic plane.
    const char* const pieces[] = {"select",
                                  "from",
                                  "where",
                                  "order",
                                  "t",
                                  "o",
                                  "dbo",
                                  "and",
                                  ",",
                                  ".",
                                  "@",
                                  "(",
                                  "=",
                                  "12",
                                  "1.5",
                                  "\"a b\"",
                                  "\"open",
                                  "/* c */",
                                  "/*",
                                  "*/",
                                  "/* a\nb */",
                                  " ",
                                  " ",
                                  "\n",
                                  "\r\n",
                                  "\t",
                                  "'",
                                  "Größe",
                                  "\xF0\x9D\x91\x8E"};
    QsciScintilla* e = Frame.Editor;
    // Fixed seeds make every failure reproducible by the seed and step printed with it.
    for (unsigned seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        // Returns a value in 0..N-1, and 0 for N ≤ 0, so an empty range never divides by zero.
        auto below = [&](int N) { return N <= 0 ? 0 : int(random() % unsigned(N)); };
        // Joins Count random pieces, each followed by a space one time in three.
        auto text = [&](int Count) {
            QString s;
            for (int i = 0; i < Count; ++i)
                s += QString::fromUtf8(pieces[below(int(std::size(pieces)))]) + (below(3) == 0 ? " " : "");
            return s;
        };
        // A separate lexer analyses the whole text from scratch as the reference. Odd seeds use
        // lvAnywhere and even seeds lvFromSections.
        TSQLLexer lexer;
        lexer.SetVariant(seed % 2 ? lvAnywhere : lvFromSections);
        Frame.SetLexerVariant(lexer.Variant());
        // Each seed starts from 10 to 69 pieces.
        Frame.SetSQL(text(10 + below(60)));
        for (int step = 0; step < 30; ++step) {
            const long length = Send(e, QsciScintillaBase::SCI_GETLENGTH);
            // A character boundary of the text, in bytes.
            auto place = [&] {
                // Moving one character forward and then back turns a random byte into a character
                // boundary, so no edit splits a multibyte character.
                return Send(e, QsciScintillaBase::SCI_POSITIONBEFORE,
                            Send(e, QsciScintillaBase::SCI_POSITIONAFTER, below(int(length) + 1)));
            };
            // Of eight outcomes, three type, two delete, two paste over a selection and one
            // undoes.
            const int kind = below(8);
            if (kind < 3) {
                Send(e, QsciScintillaBase::SCI_GOTOPOS, place());
                // Half the time only the first code unit of a piece is typed, otherwise up to 20.
                TypeText(e, text(1).left(below(2) == 0 ? 1 : 20));
            } else if (kind < 5) {
                const long a = place(), b = place();
                // SCI_DELETERANGE takes a start and a length, hence the smaller end and the
                // distance.
                Send(e, QsciScintillaBase::SCI_DELETERANGE, std::min(a, b), std::abs(b - a));
            } else if (kind < 7) {
                const long a = place(), b = place();
                Send(e, QsciScintillaBase::SCI_SETSEL, std::min(a, b), std::max(a, b));
                QApplication::clipboard()->setText(text(1 + below(10)));
                // The paste replaces the selected range, as a user pasting over a selection would.
                e->paste();
            } else {
                e->undo();
            }
            QApplication::processEvents();
            const QString sql = Frame.SQL();
            const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
            // The editor's incremental analysis must match a fresh analysis of the whole text,
            // token for token.
            const TSQLAnalysis fresh = lexer.Analyze(sql);
            const std::vector<TSQLToken> live = Frame.LiveAnalysis().Tokens();
            ASSERT_EQ(live.size(), fresh.Tokens().size()) << where;
            for (size_t i = 0; i < live.size(); ++i)
                ASSERT_TRUE(live[i].Start == fresh.Tokens()[i].Start &&
                            live[i].Length == fresh.Tokens()[i].Length &&
                            live[i].Type == fresh.Tokens()[i].Type)
                    << where << " token " << i;

            // Styles: what the editor holds once it styled what it counts as not yet styled.
            Send(e, QsciScintillaBase::SCI_COLOURISE, Send(e, QsciScintillaBase::SCI_GETENDSTYLED), -1);
            auto byteOf = [&](int Offset) {
                return Send(e, QsciScintillaBase::SCI_POSITIONRELATIVECODEUNITS, 0, Offset);
            };
            // Each byte starts at the default style and takes its token's style if a token covers
            // it. Token offsets are UTF-16, so both ends go through byteOf.
            std::vector<int> expected(size_t(Send(e, QsciScintillaBase::SCI_GETLENGTH)), ssDefault);
            for (const TSQLToken& t : fresh.Tokens())
                for (long b = byteOf(t.Start); b < byteOf(t.End()); ++b)
                    expected[size_t(b)] = TSQLLexer::StyleOf(t.Type);
            for (size_t b = 0; b < expected.size(); ++b)
                ASSERT_EQ(Send(e, QsciScintillaBase::SCI_GETSTYLEAT, long(b)), expected[b])
                    << where << " byte " << b;

            // Fold levels of every line (a fold may end inside a surrogate pair: lines by UTF-16 offsets).
            auto lineOf = [&](int Offset) {
                return Send(e, QsciScintillaBase::SCI_LINEFROMINDEXPOSITION, Offset,
                            QsciScintillaBase::SC_LINECHARACTERINDEX_UTF16);
            };
            const long lines = Send(e, QsciScintillaBase::SCI_GETLINECOUNT);
            std::vector<int> delta(size_t(lines) + 1, 0);
            std::vector<bool> header(size_t(lines), false);
            for (const TSQLFold& f : fresh.Folds()) {
                // The fold's end is exclusive, so its last line is that of End − 1. The max keeps
                // an empty fold on its start line.
                const long first = lineOf(f.Start), last = lineOf(std::max(f.Start, f.End - 1));
                // A fold within one line makes no header and no deeper level.
                if (last <= first)
                    continue;
                header[size_t(first)] = true;
                ++delta[size_t(first) + 1];
                --delta[size_t(last) + 1];
            }
            int depth = 0;
            for (long line = 0; line < lines; ++line) {
                depth += delta[size_t(line)];
                const int level = int(Send(e, QsciScintillaBase::SCI_GETFOLDLEVEL, line));
                // Scintilla's level minus SC_FOLDLEVELBASE must equal the computed depth.
                ASSERT_EQ((level & QsciScintillaBase::SC_FOLDLEVELNUMBERMASK) -
                              QsciScintillaBase::SC_FOLDLEVELBASE,
                          depth)
                    << where << " line " << line;
                ASSERT_EQ((level & QsciScintillaBase::SC_FOLDLEVELHEADERFLAG) != 0, header[size_t(line)])
                    << where << " line " << line;
            }

            // Where the table list belongs, at the caret and a few other places.
            for (int i = 0; i < 4; ++i) {
                // The caret is checked first, then three random offsets.
                const int caret = i == 0 ? Frame.CaretOffset() : below(int(sql.size()) + 1);
                int token = fresh.LastTokenBefore(caret);
                // The reference rule: a token must come before the caret, and the caret's range
                // must hold a from rule.
                bool offers = token > 0 && fresh.RangeHasRule(fresh.RangeAt(caret), rrFrom);
                // If the caret is inside or at the end of that token, it is the word being typed,
                // so the token before it decides. For "from c" with the caret after c, that is
                // "from", which is not an identifier, so tables are offered. After "from a b" it
                // is "a", an identifier, so they are not.
                if (offers && caret <= fresh.Tokens()[size_t(token)].End())
                    --token;
                offers = offers && fresh.Tokens()[size_t(token)].Type != tkIdentifier;
                ASSERT_EQ(Frame.LiveAnalysis().OffersTables(caret), offers) << where << " caret " << caret;
            }
        }
    }
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'\n').toStdString();
}

TEST_F(TSQLEditorTest, WithoutAssistiveTechnologyChangesAreReportedOnlyBeforehandAndStillFollowed)
{
    // (An assistive technology cannot run on the offscreen platform: the other case is not testable here.)
    ASSERT_FALSE(QAccessible::isActive());
    QsciScintilla* e = Frame.Editor;
    QApplication::processEvents();
    // Neither the inserted-text bit nor the user-performed bit is requested. The rest of the test
    // shows the analysis still follows typing, undo and new lines.
    EXPECT_EQ(Send(e, QsciScintillaBase::SCI_GETMODEVENTMASK) &
                  (QsciScintillaBase::SC_MOD_INSERTTEXT | QsciScintillaBase::SC_PERFORMED_USER),
              0);
    Frame.SetSQL(QStringLiteral("select a\nfrom t\nwhere x"));
    // Byte 8 is the end of "select a", as that line is ASCII.
    Send(e, QsciScintillaBase::SCI_GOTOPOS, 8);
    TypeText(e, QStringLiteral(", b /* c */"));
    e->undo();
    TypeText(e, QStringLiteral("\n  and y"));
    QApplication::processEvents();
    const std::vector<TSQLToken> tokens = Frame.LiveAnalysis().Tokens();
    // The live tokens must equal a fresh tokenization of the final text.
    const std::vector<TSQLToken> expected = TSQLLexer().Tokenize(Frame.SQL());
    ASSERT_EQ(tokens.size(), expected.size());
    for (size_t i = 0; i < tokens.size(); ++i)
        EXPECT_TRUE(tokens[i].Start == expected[i].Start && tokens[i].Length == expected[i].Length &&
                    tokens[i].Type == expected[i].Type)
            << "token " << i;
}

} // namespace
