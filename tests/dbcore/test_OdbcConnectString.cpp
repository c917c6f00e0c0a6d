/*
 * Checks how SQL Server connection settings become input for the FreeTDS ODBC driver.
 * ParseServerName splits a server name into host, instance and port. OdbcConnectPair writes one
 * key=value pair and braces or refuses the value. BuildMSSQLConnectString writes the whole connect
 * string. MSSQLDataSource produces data-source attributes that leave out the login and password.
 * Every refusal is an Exception whose message names the field and never repeats the value. Several
 * tests change one field of a shared TMSSQLConnectSettings for a single case and put it back
 * afterwards, so each case fails only because of its own field.
 */
#include "OdbcConnectString.h"

#include <algorithm>
#include <gtest/gtest.h>

// The "tcp:" prefix is removed whatever its case, "." and "(local)" become localhost, blanks
// around the host and the port are trimmed, and Port is 0 when none is given. When both an
// instance and a port are given, the instance is dropped.
TEST(OdbcConnectString, ServerNameForms)
{
    struct Case {
        const char* text;
        const char* host;
        const char* instance;
        int port;
    } cases[] = {
        {"db01", "db01", "", 0},
        {"tcp:db01", "db01", "", 0},
        {"TCP:db01,1444", "db01", "", 1444},
        {"db01\\SQLEXPRESS", "db01", "SQLEXPRESS", 0},
        {"db01\\SQLEXPRESS,1500", "db01", "", 1500}, // the port wins over the instance
        {".", "localhost", "", 0},
        {".\\SQLEXPRESS", "localhost", "SQLEXPRESS", 0},
        {"(local)", "localhost", "", 0},
        {"(LOCAL),1433", "localhost", "", 1433},
        {"  10.0.0.5 , 2000 ", "10.0.0.5", "", 2000},
        {"db01,65535", "db01", "", 65535},
    };
    for (const Case& c : cases) {
        const TServerAddress a = ParseServerName(QString::fromUtf8(c.text));
        EXPECT_EQ(a.Host, QString::fromUtf8(c.host)) << c.text;
        EXPECT_EQ(a.Instance, QString::fromUtf8(c.instance)) << c.text;
        EXPECT_EQ(a.Port, c.port) << c.text;
    }
}

TEST(OdbcConnectString, BadServerNamesAreRefused)
{
    // Refused forms: nothing or only blanks, a prefix with no host, a port that is empty, zero,
    // above 65535, not all digits or signed, and an instance or port with no host in front.
    const char* bad[] = {"",          "   ",     "tcp:",     "db01,",  "db01,0", "db01,65536",
                         "db01,14x3", "db01,-5", "db01,+80", "\\inst", ",1433"};
    for (const char* text : bad)
        EXPECT_THROW(ParseServerName(QString::fromUtf8(text)), Exception) << text;
}

// A value gets braces only if it holds ';', starts with '{', or has a blank at either end; "{x"
// becomes "{{x}". A '}' does not trigger braces by itself, and neither does '=' or text outside
// ASCII, which pass through unchanged.
TEST(OdbcConnectString, ValuesAreBracedWhereTheyMustBe)
{
    struct Case {
        QString value;
        QString pair;
    } cases[] = {
        {"plain", "PWD=plain;"},
        {"", "PWD=;"},
        {"a=b", "PWD=a=b;"},
        {"a{b", "PWD=a{b;"},
        {"}x", "PWD=}x;"},
        {"x}}", "PWD=x}};"},
        {"x}DRIVER=y", "PWD=x}DRIVER=y;"},
        {"x;SERVER=evil", "PWD={x;SERVER=evil};"},
        {"{x", "PWD={{x};"},
        {" lead", "PWD={ lead};"},
        {"trail ", "PWD={trail };"},
        {QStringLiteral("pässwörd漢"), QStringLiteral("PWD=pässwörd漢;")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OdbcConnectPair("PWD", c.value, "password"), c.pair) << c.value.toStdString();
}

// Refused: every value here both needs braces (a ';', a leading '{' or a blank at one end) and
// holds a '}', plus one with a NUL character. The third argument is the field's name for the
// message, which must not contain the value.
TEST(OdbcConnectString, ValuesThatCannotBeCarriedAreRefusedWithoutEchoingThem)
{
    const QString bad[] = {
        "x};SERVER=evil", "x}DRIVER=y;PORT=1", "{x}", " x}", "x} ", QString("ab") + QChar(0) + "cd"};
    for (const QString& value : bad) {
        try {
            OdbcConnectPair("PWD", value, "password");
            ADD_FAILURE() << "accepted: " << value.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains("password")) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains(value)) << e.Message().toStdString();
        }
    }
}

// Keys come in a fixed order: DRIVER in braces, SERVER, the three driver settings, APP, DATABASE
// only when set, then UID and PWD. A password holding ';' is braced. In the second string the
// "tcp:" prefix is removed, the port moves to its own PORT key, and a driver given as a path is
// braced too.
TEST(OdbcConnectString, WholeString)
{
    TMSSQLConnectSettings s;
    s.Server = "db01\\SALES";
    s.Database = "Orders";
    s.Login = "sa";
    s.Password = "p;w";
    EXPECT_EQ(BuildMSSQLConnectString(s, "FreeTDS"),
              "DRIVER={FreeTDS};SERVER=db01\\SALES;TDS_Version=7.4;ClientCharset=UTF-8;TextSize=2097154;"
              "APP=Kelvaro;DATABASE=Orders;UID=sa;PWD={p;w};");

    s.Server = "tcp:127.0.0.1,14333";
    s.Database.clear();
    EXPECT_EQ(BuildMSSQLConnectString(s, "/usr/lib/odbc/libtdsodbc.so"),
              "DRIVER={/usr/lib/odbc/libtdsodbc.so};SERVER=127.0.0.1;PORT=14333;TDS_Version=7.4;"
              "ClientCharset=UTF-8;TextSize=2097154;APP=Kelvaro;UID=sa;PWD={p;w};");
}

// With WinAuthentication and a plain login, only Trusted_Connection=Yes is sent, and neither UID
// nor the password. A login with a backslash is sent as UID and PWD instead.
TEST(OdbcConnectString, WindowsAuthentication)
{
    TMSSQLConnectSettings s;
    s.Server = "db01";
    s.Login = "sa";
    s.Password = "secret";
    s.WinAuthentication = true;
    const QString kerberos = BuildMSSQLConnectString(s, "FreeTDS");
    EXPECT_TRUE(kerberos.endsWith("APP=Kelvaro;Trusted_Connection=Yes;")) << kerberos.toStdString();
    EXPECT_FALSE(kerberos.contains("secret"));
    EXPECT_FALSE(kerberos.contains("UID="));

    // A domain login with its password goes as an NTLM login.
    s.Login = "CORP\\ann";
    EXPECT_TRUE(BuildMSSQLConnectString(s, "FreeTDS").endsWith("UID=CORP\\ann;PWD=secret;"));

    // Turned off again: nothing of integrated security is left.
    s.Login = "sa";
    s.WinAuthentication = false;
    const QString plain = BuildMSSQLConnectString(s, "FreeTDS");
    EXPECT_FALSE(plain.contains("Trusted_Connection", Qt::CaseInsensitive));
    EXPECT_TRUE(plain.endsWith("UID=sa;PWD=secret;"));
}

// Each field is checked before the string is put together, and each refusal names its field. The
// driver is always written in braces, as in WholeString, so a driver name holding '}' is refused
// as well.
TEST(OdbcConnectString, RefusalsHappenBeforeAStringExists)
{
    TMSSQLConnectSettings s;
    s.Server = "db01";
    s.Login = "sa";
    const struct {
        QString* field;
        QString value;
        const char* what;
    } cases[] = {
        {&s.Password, "a};b", "password"},
        {&s.Login, "a};b", "login"},
        {&s.Database, "a};b", "database name"},
        {&s.Server, "db};x", "server name"},
    };
    for (const auto& c : cases) {
        // Saved so the field can be put back after its case, and the next case then fails only
        // because of its own field.
        const QString keep = *c.field;
        *c.field = c.value;
        try {
            BuildMSSQLConnectString(s, "FreeTDS");
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(c.what)) << e.Message().toStdString();
        }
        *c.field = keep;
    }
    EXPECT_THROW(BuildMSSQLConnectString(s, "x}y"), Exception);
}

// The attributes hold the driver, the server split into SERVER and PORT, and the three common
// settings. The database, login and password are left out even when set, and go to the connection
// instead. Trusted_Connection=Yes is added only while IntegratedLogin holds, which a domain login
// with a backslash turns off.
TEST(OdbcConnectString, DataSourceHoldsTheServerAndNeverTheLogin)
{
    TMSSQLConnectSettings s;
    s.Server = "tcp:db01\\SALES,14333";
    s.Database = "Orders";
    s.Login = "sa";
    s.Password = "secret";
    using TPairs = std::vector<std::pair<QString, QString>>;
    // Appended after the server keys in every expected list, in this order.
    const TPairs common = {{"TDS_Version", "7.4"}, {"ClientCharset", "UTF-8"}, {"TextSize", "2097154"}};
    TPairs expected = {{"Driver", "FreeTDS"}, {"SERVER", "db01"}, {"PORT", "14333"}};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(MSSQLDataSource(s, "FreeTDS").Attributes, expected);
    EXPECT_FALSE(IntegratedLogin(s));

    // Kerberos: the driver is told to log in as the user; a domain login with a password is sent.
    s.WinAuthentication = true;
    EXPECT_TRUE(IntegratedLogin(s));
    TPairs trusted = expected;
    trusted.emplace_back("Trusted_Connection", "Yes");
    EXPECT_EQ(MSSQLDataSource(s, "FreeTDS").Attributes, trusted);
    s.Login = "CORP\\ann";
    EXPECT_FALSE(IntegratedLogin(s));
    EXPECT_EQ(MSSQLDataSource(s, "FreeTDS").Attributes, expected);

    // A server of the FreeTDS configuration by its name.
    s.Server = " kvtest ";
    // A configured server is named by SERVERNAME with its blanks trimmed. There is no PORT here
    // because DefaultPort is unset.
    s.ConfiguredServer = true;
    expected = {{"Driver", "FreeTDS"}, {"SERVERNAME", "kvtest"}};
    expected.insert(expected.end(), common.begin(), common.end());
    EXPECT_EQ(MSSQLDataSource(s, "FreeTDS").Attributes, expected);
}

// Each field allows up to 128 characters: 128 are accepted, even braces and semicolons that a
// connect string would refuse, and 129 are refused, as is a NUL in the database name.
TEST(OdbcConnectString, WhatSqlServerCannotTakeIsRefusedByName)
{
    TMSSQLConnectSettings s;
    s.Server = "db01";
    s.Login = QString(128, 'l');
    s.Password = QString(128, '}');
    s.Database = QString(128, ';');
    EXPECT_NO_THROW(MSSQLDataSource(s, "FreeTDS"));
    const struct {
        QString* field;
        QString value;
        const char* what;
    } cases[] = {
        {&s.Login, QString(129, 'l'), "login"},
        {&s.Password, QString(129, 'p'), "password"},
        {&s.Database, QString(129, 'd'), "database name"},
        {&s.Database, QString("a") + QChar(0) + "b", "database name"},
    };
    for (const auto& c : cases) {
        const QString keep = *c.field;
        *c.field = c.value;
        try {
            MSSQLDataSource(s, "FreeTDS");
            ADD_FAILURE() << c.what;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(c.what)) << e.Message().toStdString();
            // Only the first five characters are checked, because any part of the value showing in
            // the message would already expose it.
            EXPECT_FALSE(e.Message().contains(c.value.left(5))) << e.Message().toStdString();
        }
        *c.field = keep;
    }
}

// Depends on the driver being registered on the machine that runs the test.
TEST(OdbcConnectString, FreeTdsIsFoundByItsRegisteredName)
{
    // The project's set-up installs the driver, which registers itself as "FreeTDS".
    EXPECT_EQ(FreeTdsDriver(), "FreeTDS");
}

TEST(OdbcConnectString, RequiredEncryptionIsAskedOfTheDriverInBothForms)
{
    TMSSQLConnectSettings s;
    s.Server = "db01.example.com";
    s.Login = "sa";
    s.Password = "pw";
    // Runs once without and once with RequireEncryption, so the test catches both a pair that is
    // missing and one that is always present.
    for (const bool required : {false, true}) {
        s.RequireEncryption = required;
        // The data-source attributes must hold exactly the pair Encryption=require, and the
        // connect string its text form.
        const auto attributes = MSSQLDataSource(s, "FreeTDS").Attributes;
        const bool inSource =
            std::find(attributes.begin(), attributes.end(),
                      std::pair<QString, QString>("Encryption", "require")) != attributes.end();
        EXPECT_EQ(inSource, required);
        EXPECT_EQ(BuildMSSQLConnectString(s, "FreeTDS").contains("Encryption=require;"), required);
    }
}

// For example, "db01" gets PORT=1433, "db01\SALES" gets no PORT so the driver can ask the Browser,
// and a configured server gets 1433 only when DefaultPort is set.
TEST(OdbcConnectString, TheDriverIsGivenAPortWhereItHasNoneOfItsOwn)
{
    // Without one it tries port 0: 1433 for a name without port and instance, the Browser's port for an
    // instance, and for a configured server the port of its section unless it names none.
    const struct {
        const char* server;
        bool configured, defaultPort;
        const char* expected;
    } cases[] = {
        {"db01", false, false, "SERVER=db01;PORT=1433;"},
        {".", false, false, "SERVER=localhost;PORT=1433;"},
        {"(local)", false, false, "SERVER=localhost;PORT=1433;"},
        {"tcp:10.0.0.5", false, false, "SERVER=10.0.0.5;PORT=1433;"},
        {"db01,1500", false, false, "SERVER=db01;PORT=1500;"},
        {"db01\\SALES", false, false, "SERVER=db01\\SALES;"},
        {"db01\\SALES,1500", false, false, "SERVER=db01;PORT=1500;"},
        {"kv", true, true, "SERVERNAME=kv;PORT=1433;"},
        {"kv", true, false, "SERVERNAME=kv;"},
    };
    for (const auto& c : cases) {
        TMSSQLConnectSettings s;
        s.Server = c.server;
        s.ConfiguredServer = c.configured;
        s.DefaultPort = c.defaultPort;
        // Keeps only the keys that locate the server, in the order of the attributes, so the same
        // expected text can be checked inside the connect string too.
        QString server;
        for (const auto& [key, value] : MSSQLDataSource(s, "FreeTDS").Attributes)
            if (key == "SERVER" || key == "SERVERNAME" || key == "PORT")
                server += key + "=" + value + ";";
        EXPECT_EQ(server.toStdString(), c.expected) << c.server;
        EXPECT_TRUE(BuildMSSQLConnectString(s, "FreeTDS").contains(c.expected)) << c.server;
    }
}
