#include "Exceptions.h"

Exception::Exception(QString message) : FMessage(std::move(message)), FWhat(FMessage.toStdString()) {}

EAssertionFailed::EAssertionFailed(const QString& message, const char* file, int line)
    : Exception(
          QStringLiteral("%1 (%2, line %3)").arg(message, QString::fromUtf8(file), QString::number(line))),
      FAssertMessage(message), FFile(file), FLine(line)
{
}

void RaiseAssertion(const QString& message, const char* file, int line)
{
    throw EAssertionFailed(message, file, line);
}
