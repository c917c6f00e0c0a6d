#pragma once
// 8-bit text. The program's 8-bit code page is UTF-8, held in QByteArray. AnsiToWide/WideToAnsi are the
// one codec pair used everywhere 8-bit and 16-bit text meet. They are lossless in both directions for
// any byte string: a byte that is not part of a valid UTF-8 sequence decodes to U+DC00 + byte (a lone
// low surrogate) and encodes back to that byte, so scrambled passwords and other binary-ish values
// survive a trip through QString unchanged.

#include <QByteArray>
#include <QString>

using AnsiString = QByteArray;

QString AnsiToWide(const QByteArray& s);
QByteArray WideToAnsi(const QString& s);
