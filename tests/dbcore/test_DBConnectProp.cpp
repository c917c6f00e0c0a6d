/*
 * Tests the connection property classes. It checks their defaults, the properties published for
 * access by name, the keyword list and the validity rule. It checks the operations for which the
 * server base throws EAbstractError, saving to and loading from an XML node, copying with Assign,
 * index records and the registered properties class. Each test builds its own objects. Only the
 * last reads global state: it expects ConnectPropertiesClass to be unset until
 * InitMSSQLConnectProp runs in it.
 */
#include "DBConnectProp.h"
#include "MSSQLConnectProp.h"
#include "PropInfo.h"
#include "xXML.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Attribute names in the node's order; a node without an attribute list gives an empty list.
QStringList AttributeNames(const TxmlNode& node)
{
    QStringList names;
    for (int i = 0; node.Attributes() && i < node.Attributes()->Count(); ++i)
        names << QString::fromUtf8(node.Attributes()->Items(i).Name);
    return names;
}

} // namespace

TEST(DBConnectProp, NewObjects)
{
    TDBConnectProperties base;
    EXPECT_TRUE(base.StorePassword());
    EXPECT_FALSE(base.WinAuthentication());
    EXPECT_TRUE(base.BeginTableQuote.isEmpty());
    EXPECT_TRUE(base.EndTableQuote.isEmpty());

    TMSSQLConnectProperties mssql;
    EXPECT_TRUE(mssql.StorePassword());
    EXPECT_FALSE(mssql.WinAuthentication());
    EXPECT_EQ(mssql.BeginTableQuote, "[");
    EXPECT_EQ(mssql.EndTableQuote, "]");
    EXPECT_EQ(mssql.UniProviderName(), "SQL Server");
    EXPECT_FALSE(mssql.Connected());
}

TEST(DBConnectProp, PublishedProperties)
{
    TMSSQLConnectProperties props;
    QStringList names;
    for (const TPropInfo& p : GetPropList(&props))
        names << p.Name();
    const QStringList own = {"Server",   "Database",          "ServerVersion", "Login",
                             "Password", "WinAuthentication", "StorePassword"};
    ASSERT_GE(names.size(), own.size());
    // Only the last seven published names are compared, in order, so whatever base classes publish
    // ahead of them does not matter.
    EXPECT_EQ(names.mid(names.size() - own.size()), own);

    // Written by name, as the wizard does: Database goes through its virtual accessor.
    SetPropText(&props, "database", "Orders");
    SetPropText(&props, "WinAuthentication", "True");
    EXPECT_EQ(props.GetDatabase(), "Orders");
    EXPECT_TRUE(props.WinAuthentication());
    // An unset server reads back as empty text, not an error.
    EXPECT_EQ(GetPropText(&props, "Server"), "");
}

TEST(DBConnectProp, Keywords)
{
    TDBConnectProperties props;
    const QString words = props.Keywords();
    EXPECT_EQ(words,
              "all;and;any;as;avg;between;by;count;create;delete;distinct;exists;grant;in;index;inner;"
              "insert;is;join;left;like;max;min;not;null;on;option;or;outer;some;table;union;update;view");
    // Thirty-four words separated by ';' with none after the last, so the split yields no empty
    // part.
    EXPECT_EQ(words.split(';').size(), 34);
}

TEST(DBConnectProp, Valid)
{
    // Valid needs a server, a database, and a login or Windows authentication. The third case has
    // neither a login nor Windows authentication. The last has Windows authentication but no
    // database.
    const struct {
        const char* server;
        const char* database;
        const char* login;
        bool winAuth;
        bool valid;
    } cases[] = {
        {"db01", "Orders", "sa", false, true}, {"db01", "Orders", "", true, true},
        {"db01", "Orders", "", false, false},  {"db01", "", "sa", false, false},
        {"", "Orders", "sa", false, false},    {"db01", "", "", true, false},
    };
    for (const auto& c : cases) {
        TDBConnectProperties p;
        p.SetServer(c.server);
        p.SetDatabase(c.database);
        p.SetLogin(c.login);
        p.SetWinAuthentication(c.winAuth);
        EXPECT_EQ(p.Valid(), c.valid) << c.server << "/" << c.database << "/" << c.login << "/" << c.winAuth;
    }
}

TEST(DBConnectProp, OperationsTheBaseDoesNotProvide)
{
    TDBServerConnectProperties p;
    QStringList items;
    // Each call is wrapped in a lambda so a missing exception is reported with its index while the
    // others still run.
    const std::vector<std::function<void()>> calls = {
        [&] { p.Connect(""); },
        [&] { p.Disconnect(); },
        [&] { p.OpenSQL("select 1"); },
        [&] { p.ExecSQL("select 1"); },
        [&] { (void)p.GetConnected(); },
        [&] { p.OpenTable("t", 0, 100); },
        [&] { p.GetTableNames(items); },
        [&] { p.GetViewNames(items); },
        [&] { p.GetIndexes("t"); },
        [&] { p.GetColumns("t"); },
        [&] { p.GetTriggers("t"); },
        [&] { p.GetForeignKeys("t"); },
        [&] { p.GetTable("t"); },
        [&] { p.GetMetaSQL(dbmTable, "t"); },
        [&] { p.QuoteTableName("t"); },
        [&] { p.GetServerList(); },
        [&] { p.GetDatabaseNames(items); },
    };
    for (size_t i = 0; i < calls.size(); ++i)
        EXPECT_THROW(calls[i](), EAbstractError) << "operation " << i;
}

TEST(DBConnectProp, SaveOverwritesInPlaceAndKeepsOtherAttributes)
{
    TxmlNode node;
    node.SetValues("server", "old");
    node.SetValues("class", "MSSQL");
    TDBConnectProperties p;
    p.SetServer("db01");
    p.SetLogin("sa");
    p.SetPassword("sa");
    p.Save(&node);
    // Save keeps server and class where they were, overwrites server, and appends login, winauth
    // and password in that order.
    EXPECT_EQ(AttributeNames(node), QStringList({"server", "class", "login", "winauth", "password"}));
    EXPECT_EQ(node.GetValues("server"), "db01");
    EXPECT_EQ(node.GetValues("class"), "MSSQL");
    EXPECT_EQ(node.GetValues("winauth"), "0");
    // The stored password is not the text given; the test pins the exact stored bytes for "sa".
    EXPECT_EQ(WideToAnsi(node.GetValues("password")), QByteArray("\x9B\xB4"));

    // An empty password, or one that is not to be kept, is stored as the empty text.
    p.SetPassword("");
    p.Save(&node);
    EXPECT_EQ(node.GetValues("password"), "");
    p.SetPassword("secret");
    p.SetStorePassword(false);
    p.SetWinAuthentication(true);
    p.Save(&node);
    EXPECT_EQ(node.GetValues("password"), "");
    EXPECT_EQ(node.GetValues("winauth"), "1");
    // Saving twice more added no attribute: still the five from the first save.
    EXPECT_EQ(AttributeNames(node).size(), 5);
}

TEST(DBConnectProp, LoadReadsMissingAttributesAsEmpty)
{
    TxmlNode node;
    node.SetValues("server", "db01");
    TDBConnectProperties p;
    p.SetLogin("x");
    p.SetPassword("y");
    p.SetWinAuthentication(true);
    // Load replaces every field, so values set before that the node lacks come back empty or
    // false.
    p.Load(&node);
    EXPECT_EQ(p.Server(), "db01");
    EXPECT_EQ(p.Login(), "");
    EXPECT_EQ(p.Password(), "");
    EXPECT_FALSE(p.WinAuthentication());
}

TEST(DBConnectProp, ServerElementsRoundTripThroughAFile)
{
    struct Case {
        QString server;
        QString password;
    };
    // Names and passwords with non-ASCII letters, a comma, a backslash, edge spaces and an empty
    // password check that nothing is lost through the file.
    std::vector<Case> cases = {
        {QStringLiteral("Sérveur-Ü\\ИНСТАНС"), "fb"}, {QStringLiteral("服务器,1433"), "ai"}, {"db01", "fha"},
        {"db02", QStringLiteral("pässwörd ünd €")},   {"db03", " lead and trail "},          {"db04", ""},
    };
    // Generated passwords: printable ASCII and a few non-ASCII letters, lengths 1 to 24.
    QRandomGenerator random(4711);
    const QString alphabet = QStringLiteral(" !\"#$%&'()*+,-./0123456789:;<=>?@ABCXYZ[\\]^_`abcxyz{|}~äöüß€");
    for (int i = 0; i < 300; ++i) {
        QString pw;
        // bounded(1, 25) excludes 25, so lengths run from 1 to 24.
        const int n = random.bounded(1, 25);
        for (int k = 0; k < n; ++k)
            pw += alphabet[random.bounded(int(alphabet.size()))];
        cases.push_back({QStringLiteral("gen%1").arg(i), pw});
    }

    QTemporaryDir dir;
    const QString file = dir.filePath("servers.xml");
    {
        TxmlNode root;
        TxmlNode* servers = root.Add("servers");
        for (const Case& c : cases) {
            TxmlNode* element = servers->Add("server");
            element->SetValues("class", "MSSQL");
            TDBConnectProperties p;
            p.SetServer(c.server);
            p.SetLogin(QStringLiteral("lögin"));
            p.SetPassword(c.password);
            // Windows authentication is on exactly when the password is empty, so the reload also
            // checks the flag per case.
            p.SetWinAuthentication(c.password.isEmpty());
            p.Save(element);
        }
        // The nodes go out of scope after the save, so what is checked below comes from the file
        // alone.
        root.SaveToFile(file);
    }
    const std::unique_ptr<TxmlNode> loaded = LoadXMLFile(file);
    const TxmlNode* servers = loaded->FindNode("servers");
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->Count(), int(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        TDBConnectProperties p;
        p.Load(servers->Nodes(int(i)));
        EXPECT_EQ(p.Server(), cases[i].server);
        EXPECT_EQ(p.Login(), QStringLiteral("lögin"));
        EXPECT_EQ(p.Password(), cases[i].password) << "case " << i;
        EXPECT_EQ(p.WinAuthentication(), cases[i].password.isEmpty());
    }
}

TEST(DBConnectProp, AssignCopiesTheStoredSettingsOnly)
{
    TDBConnectProperties source;
    source.SetServer(QStringLiteral("Sérveur"));
    source.SetLogin("sa");
    source.SetPassword("fha");
    source.SetWinAuthentication(true);
    source.SetDatabase("Orders");
    source.SetServerVersion(16);

    TDBConnectProperties copy;
    // Assign copies server, login, password and Windows authentication; database and server
    // version stay at the copy's own values.
    copy.Assign(&source);
    EXPECT_EQ(copy.Server(), source.Server());
    EXPECT_EQ(copy.Login(), "sa");
    EXPECT_EQ(copy.Password(), "fha");
    EXPECT_TRUE(copy.WinAuthentication());
    EXPECT_EQ(copy.GetDatabase(), "");
    EXPECT_EQ(copy.ServerVersion(), 0);

    TDBConnectProperties other;
    other.SetDatabase("Keep");
    // A database set before Assign survives it.
    other.Assign(&source);
    EXPECT_EQ(other.GetDatabase(), "Keep");
}

TEST(DBConnectProp, IndexRecordsOwnTheirColumns)
{
    auto list = std::make_unique<TDBIndexList>();
    PDBIndex index = list->Add();
    ASSERT_TRUE(index->Columns);
    EXPECT_EQ(index->Columns->Count(), 0);
    index->Columns->Add()->Field = "a";
    index->Columns->Add()->Field = "b";
    list->Add();
    EXPECT_EQ(list->GetItem(0)->Columns->Count(), 2);
    EXPECT_EQ(list->GetItem(1)->Columns->Count(), 0);
    // Frees the list before the test ends; a leak of the columns would show in a sanitizer build.
    list.reset(); // frees each index's columns (checked by the sanitizer build)
}

TEST(DBConnectProp, ConnectPropertiesClass)
{
    // Expects no properties class until InitMSSQLConnectProp registers one.
    EXPECT_EQ(ConnectPropertiesClass, nullptr);
    InitMSSQLConnectProp();
    ASSERT_NE(ConnectPropertiesClass, nullptr);
    const std::unique_ptr<TDBConnectProperties> p = ConnectPropertiesClass->Create();
    EXPECT_TRUE(dynamic_cast<TMSSQLConnectProperties*>(p.get()));
    EXPECT_EQ(p->BeginTableQuote, "[");
    EXPECT_TRUE(p->StorePassword());
}
