/*
 * Replaces each placeholder of a format text with the next argument, checking both type and count.
 * SafeFormat walks the text once, copying plain characters and reading the letter after each '%'.
 * IsInteger decides whether a QVariant may fill %d, and IntegerText prints it with its signedness
 * kept.
 */
#include "SafeFormat.h"

#include "AnsiText.h"
#include "Exceptions.h"

namespace {

[[noreturn]] void RaiseMismatch(const QString& format)
{
    throw Exception(QStringLiteral("Format '%1' does not match its arguments").arg(format));
}

bool IsInteger(const QVariant& v)
{
    // Bool and the character types are not listed, so passing true or a char for %d raises.
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

QString IntegerText(const QVariant& v)
{
    // Unsigned types go through toULongLong, so the largest quint64 prints as 18446744073709551615
    // rather than -1.
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UShort:
        return QString::number(v.toULongLong());
    default:
        return QString::number(v.toLongLong());
    }
}

} // namespace

QString SafeFormat(const QString& Format, const QVariantList& Args)
{
    QString out;
    out.reserve(Format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        const QChar c = Format.at(i);
        if (c != u'%') {
            out.append(c);
            continue;
        }
        // A '%' as the last character has no kind letter and raises.
        if (++i >= Format.size())
            RaiseMismatch(Format);
        // Lowering the letter makes "%S" and "%D" work like "%s" and "%d".
        const char16_t kind = Format.at(i).toLower().unicode();
        if (kind == u'%') {
            out.append(u'%');
            continue;
        }
        if (next >= Args.size())
            RaiseMismatch(Format);
        const QVariant& arg = Args.at(next++);
        if (kind == u'd' && IsInteger(arg)) {
            out.append(IntegerText(arg));
        } else if (kind == u's' && arg.metaType().id() == QMetaType::QString) {
            out.append(arg.toString());
        } else if (kind == u's' && arg.metaType().id() == QMetaType::QByteArray) {
            out.append(AnsiToWide(arg.toByteArray()));
        } else if (kind == u's' && arg.metaType().id() == QMetaType::QChar) {
            out.append(arg.toChar());
        } else {
            RaiseMismatch(Format);
        }
    }
    // Unused arguments raise too: "%s" given two arguments fails here.
    if (next != Args.size())
        RaiseMismatch(Format);
    return out;
}
