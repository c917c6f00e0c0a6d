// The statement history: order and equality of entries, the one-line form, the painted rows and the
// double click that hands a statement back.
#include "ConsoleTestSupport.h"

#include "VirtualTrees.h"
#include "frSQLHistory.h"
#include "xVTSkin.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

namespace {

QStringList Entries(const TSQLHistoryFrame& History)
{
    QStringList result;
    for (int i = 0; i < History.Count(); ++i)
        result << History.Node(i).SQL;
    return result;
}

void DoubleClick(QWidget* Viewport, QPoint At)
{
    const QPointF p(At);
    const QPointF g(Viewport->mapToGlobal(At));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, p, g, Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Viewport, &e);
    }
}

using TSQLHistoryTest = TConsoleTest;

TEST_F(TSQLHistoryTest, NewestFirstAndAnExactlyEqualStatementMovesToTheTop)
{
    TSQLHistoryFrame history;
    history.Add(QStringLiteral("select a"));
    history.Add(QStringLiteral("select b"));
    history.Add(QStringLiteral("select a"));
    EXPECT_EQ(Entries(history), QStringList({"select a", "select b"}));

    // Case, surrounding blanks and a trailing line break make other statements.
    history.Add(QStringLiteral("SELECT a"));
    history.Add(QStringLiteral("select a\n"));
    history.Add(QStringLiteral(" select b"));
    history.Add(QStringLiteral("select b"));
    EXPECT_EQ(Entries(history), QStringList({"select b", " select b", "select a\n", "SELECT a", "select a"}));
    EXPECT_EQ(history.Node(2).SQLPrepared, QStringLiteral(" select a"));
}

TEST_F(TSQLHistoryTest, OneLineFormJoinsTrimmedLinesWithBlanks)
{
    const struct {
        QString SQL, OneLine;
    } cases[] = {
        {"select\r\n  a,\n\tb", " select a, b"},
        {"a\n\nb", " a  b"},
        {"a\r\n", " a"},
        {"a\rb\r\n\r\nc", " a b  c"},
        {"", ""},
        {"\n", " "},
        {"  x\u00A0 ", " x\u00A0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSQLHistoryFrame::MakeOneLine(c.SQL), c.OneLine) << c.SQL.toStdString();
}

TEST_F(TSQLHistoryTest, DoubleClickHandsTheFocusedStatementBack)
{
    TSQLHistoryFrame history;
    history.resize(400, 120);
    history.show();
    QStringList chosen;
    // No handler, and a handler with nothing focused: nothing happens.
    history.ViewDblClick();
    history.SetOnSelect([&](QObject* Sender, const QString& SQL) {
        EXPECT_EQ(Sender, &history);
        chosen << SQL;
    });
    history.ViewDblClick();
    EXPECT_TRUE(chosen.isEmpty());

    history.Add(QStringLiteral("select 1\nfrom a"));
    history.Add(QStringLiteral("select 2"));
    QApplication::processEvents();
    const QRect second = history.View->visualRect(history.View->model()->index(1, 0));
    DoubleClick(history.View->viewport(), second.center());
    EXPECT_EQ(chosen, QStringList({"select 1\nfrom a"}));

    // Adding moves the numbers, not the focus: the focused statement is still the one handed back.
    history.Add(QStringLiteral("select 3"));
    history.ViewDblClick();
    EXPECT_EQ(chosen.last(), QStringLiteral("select 1\nfrom a"));

    // The copy key copies the focused statement as it was run, not its one-line form.
    history.View->setFocus();
    QApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::keyClick(history.View, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("select 1\nfrom a"));
}

TEST_F(TSQLHistoryTest, SkinnedRowsShowANavyNumberAndTheirText)
{
    TSQLHistoryFrame history;
    history.resize(300, 80);
    SkinVirtualTrees(&history);
    history.show();
    history.Add(QStringLiteral("select 1"));
    history.View->setCurrentIndex(history.View->model()->index(0, 0));
    QApplication::processEvents();
    const QImage image = history.View->viewport()->grab().toImage();
    const QRect row = history.View->visualRect(history.View->model()->index(0, 0));
    const int h = row.height();
    // Left edge of the circle, and somewhere in the black text.
    EXPECT_EQ(QColor(image.pixel(row.left() + 4, row.center().y())), QColor(0, 0, 128));
    bool black = false;
    for (int x = row.left() + h + 4; x < row.left() + h + 60 && !black; ++x)
        for (int y = row.top(); y <= row.bottom() && !black; ++y)
            black = QColor(image.pixel(x, y)).lightness() < 60;
    EXPECT_TRUE(black);
}

// A line break that the one-line form keeps (VT, FF, NEL, LS, PS: inside a name) is drawn as the return
// arrow, as wherever a name is drawn on one line: "[ff" FF "x]" does not read as "[ffx]".
TEST_F(TSQLHistoryTest, ABreakInsideANameOfAStatementIsMarked)
{
    TSQLHistoryFrame history;
    history.resize(400, 200);
    SkinVirtualTrees(&history);
    history.show();
    const QString marked = QStringLiteral("select [ff") + QChar(0x21B5) + QStringLiteral("x]");
    const QString breaks[] = {"\v", "\f", QStringLiteral(u"\u0085"), QStringLiteral(u"\u2028"),
                              QStringLiteral(u"\u2029")};
    for (const QString& b : breaks)
        history.Add(QStringLiteral("select [ff") + b + QStringLiteral("x]"));
    history.Add(marked);
    history.Add(QStringLiteral("select [ffx]"));
    history.Add(QStringLiteral("select 0")); // focused: the rows compared are painted alike
    history.View->setCurrentIndex(history.View->model()->index(0, 0));
    QApplication::processEvents();
    const QImage image = history.View->viewport()->grab().toImage();
    // The text part of a row (right of its number).
    const auto text = [&](int Row) {
        const QRect r = history.View->visualRect(history.View->model()->index(Row, 0));
        return image.copy(r.adjusted(r.height() + 4, 0, 0, 0));
    };
    const QImage arrow = text(2), plain = text(1);
    EXPECT_NE(arrow, plain);
    for (int row = 3; row < 3 + int(std::size(breaks)); ++row)
        EXPECT_EQ(text(row), arrow) << row;
}

} // namespace
