// typing-bench: the cost of typing in a large script in the SQL editor.
//
//   typing-bench [--sizes B1,B2,...] [--keys K]
//
// For each size (20 KB, 200 KB, 2 MB and 10 MB by default) and each of two scripts — plain 4-line
// statements, and the same statements each preceded by a comment line — fills an SQL editor frame (the
// variant of the SQL editor tab, 800 by 600 on the offscreen platform) and times:
//   load    setting the text and painting the first screen;
//   middle  one typed key in the middle of the script: the key event, the analysis of the change, the
//           fold levels, the queued table-list question and the repaint of the visible lines; the median
//           of K keys (40 by default), typed in one place as a user types;
//   end     the same at the end of the script;
//   paste   pasting 1,000 lines at the caret in the middle and painting (undone afterwards);
//   bare    the same keys in a bare editor control holding the same text, for comparison.
// The last lines are "per key ms at <size> X" (the slowest median of both places and both scripts at the
// largest size) and "load s at <size> Y" (the slower load of both scripts at the largest size).

#include "frSQLEditor.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const char Statement[] = "select o.id, o.customer, o.total\n"
                         "  from dbo.orders o\n"
                         " where o.total > 100\n"
                         "   and o.status = 2;\n";

QString Script(long long Bytes, bool Commented)
{
    QString s;
    s.reserve(qsizetype(Bytes + 200));
    for (int n = 1; s.size() < Bytes; ++n) {
        if (Commented)
            s += QStringLiteral("/* step %1: the orders over the limit */\n").arg(n);
        s += QLatin1String(Statement);
    }
    return s;
}

QString SizeName(long long Bytes)
{
    if (Bytes >= 1000000)
        return QStringLiteral("%1 MB").arg(double(Bytes) / 1e6, 0, 'g', 3);
    return QStringLiteral("%1 KB").arg(double(Bytes) / 1e3, 0, 'g', 3);
}

double Ms(const QElapsedTimer& Timer)
{
    return double(Timer.nsecsElapsed()) / 1e6;
}

void Paint(TSQLEditorFrame& Frame)
{
    QApplication::processEvents(); // queued work of the editor, as between two keys
    Frame.Editor->viewport()->repaint();
}

void Key(QWidget* Target, QChar Character)
{
    const int key =
        Character == u' ' ? int(Qt::Key_Space) : int(Qt::Key_A) + (Character.toUpper().unicode() - 'A');
    QKeyEvent press(QEvent::KeyPress, Character.isDigit() ? int(Qt::Key_0) + Character.digitValue() : key,
                    Qt::NoModifier, QString(Character));
    QApplication::sendEvent(Target, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(Character));
    QApplication::sendEvent(Target, &release);
}

// The median time of Keys typed keys at the caret, each followed by what the editor does before the next.
double TypeKeys(TSQLEditorFrame& Frame, int Keys)
{
    static const QString typed = QStringLiteral(" t1");
    std::vector<double> times;
    for (int i = 0; i < Keys; ++i) {
        QElapsedTimer timer;
        timer.start();
        Key(Frame.Editor, typed[i % typed.size()]);
        Paint(Frame);
        times.push_back(Ms(timer));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void GoTo(TSQLEditorFrame& Frame, long Position)
{
    QsciScintilla* e = Frame.Editor;
    e->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, Position);
    e->SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
    Paint(Frame); // the jump itself is not a key: styling up to here is paid once
}

// The same keys in a bare editor control with the same text (no lexer, no folds): what the control
// itself costs per key. Every change it makes converts the change's position into a character count
// from the start of the text, so this grows with the caret's place in the text.
double BareKeyMs(const QString& Text, bool AtEnd, int Keys)
{
    QsciScintilla e;
    e.setUtf8(true);
    e.resize(800, 600);
    e.show();
    e.SendScintilla(QsciScintillaBase::SCI_SETTEXT, Text.toUtf8().constData());
    const long lines = e.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const long at = AtEnd ? e.SendScintilla(QsciScintillaBase::SCI_GETLENGTH)
                          : e.SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, lines / 2 + 2) + 8;
    e.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, at);
    e.SendScintilla(QsciScintillaBase::SCI_SCROLLCARET);
    QApplication::processEvents();
    e.viewport()->repaint();
    static const QString typed = QStringLiteral(" t1");
    std::vector<double> times;
    for (int i = 0; i < Keys; ++i) {
        QElapsedTimer timer;
        timer.start();
        Key(&e, typed[i % typed.size()]);
        QApplication::processEvents();
        e.viewport()->repaint();
        times.push_back(Ms(timer));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct TResult {
    double LoadSeconds = 0;
    double MiddleMs = 0;
    double EndMs = 0;
    double PasteMs = 0;
};

TResult Measure(const QString& Text, int Keys)
{
    TResult r;
    TSQLEditorFrame frame;
    frame.SetLexerVariant(lvAnywhere);
    frame.resize(800, 600);
    frame.show();
    Paint(frame);
    QsciScintilla* e = frame.Editor;

    QElapsedTimer timer;
    timer.start();
    frame.SetSQL(Text);
    Paint(frame);
    r.LoadSeconds = Ms(timer) / 1000;

    const long lines = e->SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const long middle = e->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, lines / 2 + 2) + 8;
    GoTo(frame, middle);
    r.MiddleMs = TypeKeys(frame, Keys);

    QStringList pasted;
    for (int i = 0; i < 1000 / 4; ++i)
        pasted << QString::fromLatin1(Statement).trimmed();
    QApplication::clipboard()->setText(pasted.join(u'\n') + u'\n');
    timer.start();
    e->paste();
    Paint(frame);
    r.PasteMs = Ms(timer);
    e->undo();

    GoTo(frame, e->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    r.EndMs = TypeKeys(frame, Keys);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // Timed offscreen, as its figures say, whatever display the shell has.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<long long> sizes{20000, 200000, 2000000, 10000000};
    int keys = 40;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const QString& s : QString::fromLatin1(argv[i + 1]).split(u','))
                sizes.push_back(s.toLongLong());
        } else if (std::strcmp(argv[i], "--keys") == 0) {
            keys = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    std::printf("typing-bench: one key, a paste of 1,000 lines and a load in the SQL editor (offscreen)\n");
    double keyMs = 0, loadSeconds = 0, firstKeyMs = 0;
    for (size_t n = 0; n < sizes.size(); ++n) {
        keyMs = loadSeconds = 0;
        for (bool commented : {false, true}) {
            const QString text = Script(sizes[n], commented);
            const TResult r = Measure(text, keys);
            const double bareMiddle = BareKeyMs(text, false, keys), bareEnd = BareKeyMs(text, true, keys);
            std::printf(
                "%-8s %-9s load %6.3f s  key middle %7.2f ms (bare control %7.2f)  key end %7.2f ms (bare "
                "control %7.2f)  paste %8.2f ms\n",
                qPrintable(SizeName(text.size())), commented ? "commented" : "plain", r.LoadSeconds,
                r.MiddleMs, bareMiddle, r.EndMs, bareEnd, r.PasteMs);
            std::fflush(stdout);
            keyMs = std::max({keyMs, r.MiddleMs, r.EndMs});
            loadSeconds = std::max(loadSeconds, r.LoadSeconds);
        }
        if (n == 0)
            firstKeyMs = keyMs;
    }
    const QString largest = SizeName(sizes.back());
    std::printf("per key ms at %s (smallest) %.2f\n", qPrintable(SizeName(sizes.front())), firstKeyMs);
    std::printf("per key ms at %s %.2f\n", qPrintable(largest), keyMs);
    std::printf("load s at %s %.2f\n", qPrintable(largest), loadSeconds);
    return 0;
}
