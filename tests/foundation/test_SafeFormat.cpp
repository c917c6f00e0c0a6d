#include "Exceptions.h"
#include "SafeFormat.h"

#include <gtest/gtest.h>

TEST(SafeFormat, FillsPlaceholdersInOrder)
{
    const struct {
        QString format;
        QVariantList args;
        QString expected;
    } cases[] = {
        {"Load %d of %d rows from %s?",
         {1000, qint64(5000000000), QString("dbo.t")},
         "Load 1000 of 5000000000 rows from dbo.t?"},
        {"100%% done, %S %D",
         {QByteArray("caf\xc3\xa9"), -7u},
         QString::fromUtf8("100% done, caf\xc3\xa9 4294967289")},
        {"%s", {QChar(u'x')}, "x"},
        {"no placeholders", {}, "no placeholders"},
        {"%s%s", {QString(), QString("%d")}, "%d"}, // an argument's own "%" is never read as a placeholder
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeFormat(c.format, c.args), c.expected) << c.format.toStdString();
}

TEST(SafeFormat, EveryMismatchRaises)
{
    const struct {
        QString format;
        QVariantList args;
    } cases[] = {
        {"%s and %s", {QString("one")}},      // missing argument
        {"%s", {QString("a"), QString("b")}}, // argument left over
        {"%d", {QString("12")}},              // text for an integer
        {"%d", {true}},                       // a Boolean is not an integer
        {"%s", {12}},                         // integer for a text
        {"%n", {12}},                         // unknown placeholder
        {"%5d", {12}},                        // widths are not supported
        {"100%", {1}},                        // "%" at the end
        {"%d", {QVariant()}},                 // null argument
    };
    for (const auto& c : cases) {
        try {
            SafeFormat(c.format, c.args);
            ADD_FAILURE() << "no error for " << c.format.toStdString();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString("Format '%1' does not match its arguments").arg(c.format));
        }
    }
}
