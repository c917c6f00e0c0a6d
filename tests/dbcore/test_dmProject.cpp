// The project data module: folders, the delivered scheme, the server list and its saving, the desktop
// store, the image lists and the globals.
#include "dmMSSQL.h"

#include "ClassMan.h"
#include "DBProducer.h"
#include "MSSQLData.h"
#include "ShopFixture.h"
#include "WizardMan.h"
#include "cmProp.h"
#include "cmWizard.h"
#include "cmWizardFrame.h"
#include "dmHelp2.h"
#include "xXML.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString& Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& Path, const QByteArray& Data)
{
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(Data);
}

unsigned Mode(const QString& Path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// A private configuration folder for each test, the product's name and its server item class, as the
// start-up block sets them before it creates the module.
class ProjectDataTest : public ::testing::Test {
protected:
    ProjectDataTest() : FOldConfig(qgetenv("XDG_CONFIG_HOME")), FOldName(ProgramName)
    {
        ProgramName = QStringLiteral("Kelvaro");
        SetConfigHome(FTemp.filePath(QStringLiteral("config")));
        InitMSSQLData();
    }
    ~ProjectDataTest() override
    {
        ProgramName = FOldName;
        if (FOldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", FOldConfig);
    }

    static void SetConfigHome(const QString& Path) { qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path)); }
    QString DataFolder() const { return FTemp.filePath(QStringLiteral("config/Wendracor/Kelvaro")); }
    QString ServersFile() const { return DataFolder() + QStringLiteral("/servers.xml"); }
    // A data folder that holds nothing but a server list of Text.
    void StartWithServersFile(const QByteArray& Text)
    {
        ASSERT_TRUE(QDir(FTemp.filePath(QStringLiteral("config"))).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(DataFolder()));
        WriteAll(ServersFile(), Text);
    }
    // The copies of damaged server lists kept in the data folder, by name.
    QStringList KeptFiles() const
    {
        return QDir(DataFolder())
            .entryList({QStringLiteral("servers.xml.damaged-*")}, QDir::Files, QDir::Name);
    }

    // The captions of the servers the tree shows of the module's list.
    static QStringList ShownServers()
    {
        QStringList captions;
        const std::unique_ptr<cmProducer::TDataList> servers = TServerProducer(nullptr).Build();
        for (const IDataItemPtr& item : *servers)
            captions << item->Caption();
        return captions;
    }

    QTemporaryDir FTemp;
    QByteArray FOldConfig;
    QString FOldName;
    TClassManagerScope FClasses;
};

TEST_F(ProjectDataTest, FirstStartCreatesThePrivateDataFolderAndLoadsTheDeliveredScheme)
{
    ASSERT_FALSE(QFileInfo::exists(FTemp.filePath(QStringLiteral("config"))));
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(ProjectData, data.get());
        EXPECT_EQ(Bus, data->MessageBus());
        ASSERT_NE(Bus, nullptr);
        EXPECT_EQ(data->XMLScheme, QStringLiteral("MSSQL"));
        EXPECT_EQ(data->DefaultServerClass(), QStringLiteral("MSSQL"));
        EXPECT_EQ(data->DataPath(), DataFolder() + u'/');
        EXPECT_TRUE(data->XMLPath().endsWith(QStringLiteral("/XML/")));

        for (const char* folder : {"config", "config/Wendracor", "config/Wendracor/Kelvaro"})
            EXPECT_EQ(Mode(FTemp.filePath(QString::fromLatin1(folder))), 0700u) << folder;
        EXPECT_EQ(data->Servers()->Count(), 0);
        EXPECT_EQ(data->DesktopIni()->GetRoot()->Count(), 0);

        // The delivered scheme: its three sections, as the tree, the object tabs and the wizard read them.
        TxmlNode* scheme = data->XML();
        TxmlNode* server = scheme->GetNodeAttr("tree\\node", "class", "server");
        ASSERT_NE(server, nullptr);
        ASSERT_NE(server->GetNodeAttr("node", "class", "database"), nullptr);
        TxmlNode* page = scheme->FindNode("connect")->FindNode("wizard")->FindNode("page");
        EXPECT_EQ(page->GetValues("class"), QStringLiteral("DBServerConnect"));
        QStringList frames;
        std::function<void(TxmlNode*)> collect = [&](TxmlNode* node) {
            for (int i = 0; i < node->Count(); ++i) {
                TxmlNode* child = node->Nodes(i);
                if (child->IsName("page") && !child->GetValues("name").startsWith(u'@'))
                    frames << child->GetValues("name");
                collect(child);
            }
        };
        collect(scheme->FindNode("actions"));
        EXPECT_EQ(frames, QStringList({"TableData", "TableColumns", "TableIndexes", "TableTriggers",
                                       "TableForeignKeys", "TableDDL", "ViewColumns", "ViewDDL"}));
        for (const char* action : {"table", "view"})
            EXPECT_NE(scheme->GetNodeAttr("actions\\action", "name", action), nullptr) << action;

        // The desktop store is released without being written.
        ASSERT_TRUE(data->DesktopIni()->OpenKey(QStringLiteral("desktop\\mainwindow"), true, -1));
        data->DesktopIni()->WriteInteger(QStringLiteral("tree"), 240);
    }
    EXPECT_EQ(ProjectData, nullptr);
    EXPECT_EQ(Bus, nullptr);
    EXPECT_FALSE(QFileInfo::exists(DataFolder() + QStringLiteral("/desktop.xml")));
}

TEST_F(ProjectDataTest, ImageListsHoldTheirPicturesInTheFixedOrder)
{
    auto data = CreateProjectData<TMSSQLProjectData>();
    const QStringList tree = {
        "database",      "database_disabled", "table",      "view",      "index",  "column", "field_binary",
        "field_numeric", "field_text",        "field_date", "field_key", "folder", "server", "index_column"};
    const QStringList sqlEdit = {"sqlrun", "show_null", "refresh", "structure"};
    struct Case {
        const TPngImageList& list;
        const QStringList& names;
    };
    for (const Case& c : {Case{data->ilTree, tree}, Case{data->ilSQLEdit, sqlEdit}}) {
        ASSERT_EQ(c.list.Count(), c.names.size());
        for (int i = 0; i < c.list.Count(); ++i) {
            EXPECT_EQ(c.list.Name(i), c.names[i]);
            EXPECT_FALSE(c.list.Icon(i).pixmap(16, 16).isNull()) << c.names[i].toStdString();
            EXPECT_EQ(data->FindImageIndex(c.list, c.names[i]), i);
        }
    }
    EXPECT_EQ(data->FindImageIndex(data->ilTree, QStringLiteral("server")), 12);
    EXPECT_EQ(data->FindImageIndex(data->ilTree, QStringLiteral("Table")), -1);
    EXPECT_EQ(data->FindImageIndex(data->ilTree, QString()), -1);
    EXPECT_EQ(data->FindImageIndex(data->ilSQLEdit, QStringLiteral("server")), -1);
}

TEST_F(ProjectDataTest, SchemeNameFallsBackToTheProgramNameAndStopsWhenBothAreEmpty)
{
    class TNoScheme : public TProjectData {
    public:
        void InitScheme() override {}
    };
    {
        auto data = CreateProjectData<TNoScheme>();
        EXPECT_EQ(data->XMLScheme, QStringLiteral("Kelvaro"));
        EXPECT_EQ(data->XML()->Count(), 0); // no "Kelvaro.xml" beside the program: an empty scheme
    }
    ProgramName.clear();
    try {
        CreateProjectData<TNoScheme>();
        FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
        EXPECT_EQ(e.AssertMessage(), QStringLiteral("Assertion failure"));
    }
    EXPECT_EQ(ProjectData, nullptr);
    EXPECT_EQ(Bus, nullptr);
}

TEST_F(ProjectDataTest, ServerListKeepsWhatItDoesNotKnowThroughASave)
{
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    const QByteArray original = "<?xml version=\"1.0\"?>\r\n"
                                "<!-- kept -->\r\n"
                                "<other keep=\"yes\" />\r\n"
                                "<servers note=\"mine\">\r\n"
                                "  <server class=\"MSSQL\" server=\"a\" color=\"red\" login=\"sa\">\r\n"
                                "    <tag>x</tag>\r\n"
                                "  </server>\r\n"
                                "  <group name=\"g\" />\r\n"
                                "</servers>\r\n"
                                "<servers><server class=\"MSSQL\" server=\"second list\" /></servers>\r\n";
    WriteAll(ServersFile(), original);
    ASSERT_EQ(::chmod(QFile::encodeName(ServersFile()).constData(), 0644), 0);
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        // A list that is not the only top-level element is reported: the original is kept at the save.
        EXPECT_TRUE(data->ServersWarning().contains(QStringLiteral("its top-level element is \"other\"")))
            << data->ServersWarning().toStdString();
        TxmlNode* list = data->Servers()->FindNode("servers");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetValues("note"), QStringLiteral("mine"));
        TxmlNode* added = list->Add("server");
        added->SetValues("class", data->DefaultServerClass());
        added->SetValues("server", QStringLiteral("b"));
        data->SaveServers();
    }
    EXPECT_EQ(Mode(ServersFile()), 0600u); // also a list an earlier run left readable by others
    auto data = CreateProjectData<TMSSQLProjectData>();
    TxmlNode* root = data->Servers();
    EXPECT_NE(root->GetNodeAttr("other", "keep", "yes"), nullptr);
    TxmlNode* list = root->FindNode("servers");
    ASSERT_EQ(list->Count(), 3);
    TxmlNode* first = list->Nodes(0);
    EXPECT_EQ(first->GetValues("color"), QStringLiteral("red"));
    EXPECT_EQ(first->FindNode("tag")->Value(), AnsiString("x"));
    EXPECT_TRUE(list->Nodes(1)->IsName("group"));
    EXPECT_EQ(list->Nodes(2)->GetValues("server"), QStringLiteral("b"));
    QStringList topLevel; // the writer puts its own comment line first
    for (int i = 0; i < root->Count(); ++i)
        topLevel << (root->Nodes(i)->NodeType() == xnComment ? u'!' + AnsiToWide(root->Nodes(i)->Value())
                                                             : AnsiToWide(root->Nodes(i)->Name()));
    ASSERT_EQ(topLevel.size(), 5);
    EXPECT_EQ(topLevel.mid(1), QStringList({"!kept", "other", "servers", "servers"}));
    EXPECT_EQ(root->Nodes(4)->FindNode("server")->GetValues("server"), QStringLiteral("second list"));
}

TEST_F(ProjectDataTest, FailedSavesAreReportedAndLeaveTheOldFileWhole)
{
    // A folder that cannot be made (a regular file stands where a parent folder must go): the start
    // goes on with an empty list; the save says which file it could not write.
    {
        WriteAll(FTemp.filePath(QStringLiteral("plain")), "x");
        SetConfigHome(FTemp.filePath(QStringLiteral("plain/config")));
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(data->Servers()->Count(), 0);
        data->Servers()->Add("servers")->Add("server")->SetValues("server", QStringLiteral("a"));
        try {
            data->SaveServers();
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("plain/config/Wendracor/Kelvaro/servers.xml")))
                << e.Message().toStdString();
        }
    }

    // A save that fails halfway through writing leaves the old file as it was and nothing beside it.
    SetConfigHome(FTemp.filePath(QStringLiteral("config")));
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    const QByteArray old = "<servers><server class=\"MSSQL\" server=\"old\" /></servers>\r\n";
    WriteAll(ServersFile(), old);
    auto data = CreateProjectData<TMSSQLProjectData>();
    TxmlNode* list = data->Servers()->FindNode("servers");
    for (int i = 0; i < 2000; ++i)
        list->Add("server")->SetValues("server", QString(40, u'n'));
    list->Add("bad name"); // the writer refuses this name once most of the file is written
    EXPECT_THROW(data->SaveServers(), Exception);
    EXPECT_EQ(ReadAll(ServersFile()), old);
    EXPECT_EQ(QDir(DataFolder()).entryList(QDir::Files | QDir::Hidden), QStringList({"servers.xml"}));
}

TEST_F(ProjectDataTest, DataFolderOfAnotherUserIsNeitherReadNorWritten)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    WriteAll(ServersFile(), "<servers><server class=\"MSSQL\" server=\"planted\" /></servers>");
    ASSERT_EQ(::chown(QFile::encodeName(DataFolder()).constData(), 65534, 65534), 0);
    const QByteArray planted = ReadAll(ServersFile());

    auto data = CreateProjectData<TMSSQLProjectData>();
    EXPECT_EQ(data->Servers()->Count(), 0);
    data->Servers()->Add("servers")->Add("server")->SetValues("password", QStringLiteral("secret"));
    EXPECT_THROW(data->SaveServers(), Exception);
    EXPECT_EQ(ReadAll(ServersFile()), planted);
}

// A server list that did not read cleanly is reported once at start, naming the file; the first save
// keeps the file as it was under a name of its own, and later saves and starts are quiet.
TEST_F(ProjectDataTest, DamagedServerListIsReportedAndKeptBeforeTheFirstSave)
{
    // A list of 500 servers cut at 1% of its length, as a crash while copying it leaves it.
    const QByteArray cut =
        ReadAll(QFileInfo(QString::fromUtf8(__FILE__)).dir().filePath("data/servers-cut.xml"));
    ASSERT_FALSE(cut.isEmpty());
    QByteArray whole = "<servers>\r\n";
    for (int i = 0; i < 20; ++i)
        whole += "  <server class=\"MSSQL\" server=\"s" + QByteArray::number(i) + "\" />\r\n";
    whole += "</servers>\r\n";
    QByteArray zeroed = whole;
    zeroed.replace(40, 8, QByteArray(8, '\0'));
    QByteArray utf16("\xFF\xFE");
    for (const char c : whole)
        utf16.append(c).append('\0');
    // What a cut leaves reads as a whole list once saved; bytes overwritten inside leave a structure
    // that is written back as it was read, and reported again at the next start.
    const struct {
        const char* name;
        QByteArray text;
        const char* reason;
        bool healed;
    } cases[] = {
        {"cut", cut, "it ends inside a tag", true},
        {"cut at a line end", whole.left(whole.indexOf("  <server", 200)),
         "it ends before the element \"servers\" is closed", true},
        {"bytes overwritten with zeros", zeroed, "it holds NUL bytes", false},
        {"saved as UTF-16", utf16, "it is stored as UTF-16 text", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithServersFile(c.text));
        // Names a second ago, now and in the next two seconds are taken: none of them is replaced.
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = -1; s <= 2; ++s)
            WriteAll(DataFolder() + QStringLiteral("/servers.xml.damaged-") +
                         now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")),
                     "planted " + QByteArray::number(s));
        const QStringList planted = KeptFiles();
        ASSERT_EQ(planted.size(), 4);

        int servers = 0;
        {
            auto data = CreateProjectData<TMSSQLProjectData>();
            const QString warning = data->ServersWarning();
            EXPECT_TRUE(warning.contains(ServersFile())) << warning.toStdString();
            EXPECT_TRUE(warning.contains(QString::fromUtf8(c.reason))) << warning.toStdString();
            EXPECT_EQ(ReadAll(ServersFile()), c.text); // reading changes nothing
            TxmlNode* list = data->Servers()->OpenNode("servers");
            TxmlNode* added = list->Add("server");
            added->SetValues("class", data->DefaultServerClass());
            added->SetValues("server", QStringLiteral("added"));
            servers = list->Count();
            data->SaveServers();
            data->SaveServers();
        }
        QStringList kept = KeptFiles();
        for (const QString& name : planted) {
            EXPECT_TRUE(kept.removeOne(name)) << name.toStdString();
            EXPECT_TRUE(ReadAll(DataFolder() + u'/' + name).startsWith("planted")) << name.toStdString();
        }
        ASSERT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^servers\\.xml\\.damaged-\\d{8}-\\d{6}(-\\d+)?$"))
                        .match(kept[0])
                        .hasMatch())
            << kept[0].toStdString();
        EXPECT_EQ(ReadAll(DataFolder() + u'/' + kept[0]), c.text);
        EXPECT_EQ(Mode(DataFolder() + u'/' + kept[0]), 0600u);

        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(data->ServersWarning().isEmpty(), c.healed) << data->ServersWarning().toStdString();
        EXPECT_EQ(data->Servers()->FindNode("servers")->Count(), servers);
    }

    // A whole file, however unusual, says nothing.
    ASSERT_TRUE(QDir(FTemp.filePath(QStringLiteral("config"))).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    WriteAll(ServersFile(), "\xEF\xBB\xBF<!-- mine --><Servers><!-- x --><server class=\"mssql\" "
                            "server='a' ><note>y</note></server></servers>\n");
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(data->ServersWarning().toStdString(), "");
        data->SaveServers();
        EXPECT_TRUE(KeptFiles().isEmpty());
    }
    // What the program writes reads cleanly: the list just saved, the desktop settings, the scheme.
    auto data = CreateProjectData<TMSSQLProjectData>();
    EXPECT_EQ(data->ServersWarning().toStdString(), "");
    data->DesktopIni()->OpenKey(QStringLiteral("desktop\\mainwindow"), true, -1);
    data->DesktopIni()->WriteInteger(QStringLiteral("tree"), 240);
    ASSERT_TRUE(data->DesktopIni()->Flush());
    for (const QString& file : {ServersFile(), DataFolder() + QStringLiteral("/desktop.xml"),
                                data->XMLPath() + QStringLiteral("MSSQL.xml")}) {
        TxmlParser parser;
        parser.LoadFromFile(file);
        EXPECT_GT(parser.Root()->Count(), 0) << file.toStdString();
        EXPECT_EQ(parser.Damage().toStdString(), "") << file.toStdString();
    }
}

// Damage that a cut does not leave, in the middle of a list: each is reported at start, the servers read
// are listed as read, and the file is kept as it was before the first save. The list is written back as it
// was read, so the next start reports it again, until the user mends it from the kept copy.
TEST_F(ProjectDataTest, ServerListDamagedInTheMiddleIsReportedAndKept)
{
    const auto list = [](const char* first, const char* second, const char* third) {
        return QByteArray("<?xml version=\"1.0\"?>\r\n<servers>\r\n") + first + "\r\n" + second + "\r\n" +
               third + "\r\n</servers>\r\n";
    };
    const char* s1 = R"(  <server class="MSSQL" server="one" login="sa" winauth="0" password="" />)";
    const char* s2 = R"(  <server class="MSSQL" server="two" login="sa" winauth="0" password="" />)";
    const char* s3 = R"(  <server class="MSSQL" server="three" login="sa" winauth="0" password="" />)";
    QByteArray slash = list(s1, s2, s3);
    slash.replace(slash.indexOf("/>"), 2, "/\\");
    QByteArray unclosed = list(s1, s2, s3);
    unclosed.replace(unclosed.indexOf("/>"), 2, ">");
    const struct {
        const char* name;
        QByteArray text;
        const char* reason;
        int listed;  // servers the list shows
        bool healed; // the list as read writes a whole file
    } cases[] = {
        {"\"/>\" damaged to \"/\\\"", slash, "the tag \"server\" is not closed before the next \"<\"", 2,
         false},
        {"the first server left open", unclosed,
         "the end tag \"servers\" does not match the open element \"server\"", 1, false},
        {"plain text", "one\r\ntwo\r\nthree\r\n", "it holds text outside the top-level element", 0, true},
        {"a list under another name", "<server class=\"MSSQL\" server=\"one\" />",
         "its top-level element is \"server\", not \"servers\"", 0, false},
        {"a tag whose \"<\" and \">\" were overwritten",
         list(s1, "  #server class=\"MSSQL\" server=\"two\" /\xf3", s3),
         "the list holds text between its servers", 2, false},
        {"a second list",
         "<servers><server server=\"one\" /></servers>\r\n<servers><server server=\"two\" /></servers>",
         "it holds a second top-level element \"servers\"", 1, false},
        {"text after the list", list(s1, s2, s3) + "three\r\n", "it holds text outside the top-level element",
         3, true},
        {"a server inside another, well-formed",
         "<servers><server server=\"one\"><server server=\"two\" /></server></servers>",
         "a \"server\" element holds another \"server\" element", 1, false},
        // A tag that is not XML is read by the dialect's rules, the server listed with what they give;
        // written back, it is XML again unless an attribute's name holds what no XML name does.
        {"the blank before an attribute lost",
         list(s1, s2, R"(  <server class="MSSQL" server="three" login="sa"winauth="0" password="" />)"),
         "the element \"server\" has no blank between the attributes \"login\" and \"winauth\"", 3, true},
        {"a byte of an attribute name overwritten",
         list(R"(  <server class="MSSQL" server="one" log#n="sa" winauth="0" password="" />)", s2, s3),
         "the element \"server\" has \"#\" out of place after the attribute name \"log\"", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithServersFile(c.text));
        {
            auto data = CreateProjectData<TMSSQLProjectData>();
            const QString warning = data->ServersWarning();
            EXPECT_TRUE(warning.contains(ServersFile())) << warning.toStdString();
            EXPECT_TRUE(warning.contains(QString::fromUtf8(c.reason))) << warning.toStdString();
            TxmlNode* servers = data->Servers()->FindNode("servers");
            EXPECT_EQ(servers ? servers->List("server")->Count() : 0, c.listed);
            EXPECT_EQ(ReadAll(ServersFile()), c.text); // reading changes nothing
            TxmlNode* added = data->Servers()->OpenNode("servers")->Add("server");
            added->SetValues("class", data->DefaultServerClass());
            added->SetValues("server", QStringLiteral("added"));
            data->SaveServers();
        }
        const QStringList kept = KeptFiles();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(ReadAll(DataFolder() + u'/' + kept[0]), c.text);
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(data->ServersWarning().isEmpty(), c.healed) << data->ServersWarning().toStdString();
    }
}

// A server's tag that a lost byte left no longer XML, here the opening quotation mark of the login: the
// server is shown as the tag reads (its login now ends with the quotation mark), the message at start names
// the element and the attribute, and the file as it was is kept before the list is next written.
TEST_F(ProjectDataTest, AServerTagThatIsNotXmlIsReportedAndKept)
{
    const QByteArray text =
        "<?xml version=\"1.0\"?>\r\n<servers>\r\n"
        "  <server class=\"MSSQL\" server=\"one\" login=\"sa\" winauth=\"0\" password=\"\" />\r\n"
        "  <server class=\"MSSQL\" server=\"two\" login=sa\" winauth=\"0\" password=\"\" />\r\n"
        "</servers>\r\n";
    ASSERT_NO_FATAL_FAILURE(StartWithServersFile(text));
    const auto login = [](int Entry) {
        return ProjectData->Servers()->FindNode("servers")->Nodes(Entry)->GetValues("login");
    };
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(
            data->ServersWarning().toStdString(),
            QStringLiteral("The server list \"%1\" did not read cleanly: the element \"server\" has the "
                           "attribute \"login\" with a value not in quotation marks. It may have been cut "
                           "short or damaged, and servers may be missing from the list.\n\nBefore the list "
                           "is next saved, the file is kept beside it as "
                           "\"servers.xml.damaged-<date>-<time>\".")
                .arg(ServersFile())
                .toStdString());
        EXPECT_EQ(ShownServers(), QStringList({"one", "two"}));
        EXPECT_EQ(login(1), QStringLiteral("sa\""));
        EXPECT_EQ(ReadAll(ServersFile()), text);
        kelvaro::dbtest::AddServerElement(QStringLiteral("added"), QStringLiteral("sa"), QString());
        data->SaveServers();
    }
    const QStringList kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadAll(DataFolder() + u'/' + kept[0]), text);
    // The list written back is XML: the next start is quiet and shows what the first one showed.
    auto data = CreateProjectData<TMSSQLProjectData>();
    EXPECT_EQ(data->ServersWarning().toStdString(), "");
    EXPECT_EQ(ShownServers(), QStringList({"one", "two", "added"}));
    EXPECT_EQ(login(1), QStringLiteral("sa\""));
}

// One entry that cannot be shown hides no other: every other server is shown, the report at start names
// the entry by its place in the list and its server, with why, and the file is kept before the list is next
// written. The entry is written back as it was read, so the next start names it again, or, when all it
// lacked was an attribute the reader could not keep, shows it without that attribute.
TEST_F(ProjectDataTest, AnEntryThatCannotBeShownIsNamedAndHidesNoOther)
{
    const struct {
        const char* name;
        QByteArray text;
        const char* entry;       // what the report says of it
        const char* damage;      // what it says of the file first, or none for a file that reads as whole
        bool shownLater = false; // the entry is shown after the list is written back
    } cases[] = {
        {"a class damaged",
         R"(<servers><server class="MSSQL$" server="a"/><server class="MSSQL" server="b"/></servers>)",
         R"(Server list entry 1 ("a") is not shown: its class "MSSQL$" is not a server class the program knows.)",
         nullptr},
        {"the \"=\" of the class lost",
         R"(<servers><server class"MSSQL" server="a"/><server class="MSSQL" server="b"/></servers>)",
         R"(Server list entry 1 ("a") is not shown: its tag has a name without a value: class"MSSQL".)",
         R"(did not read cleanly: the element "server" has a name without a value: class"MSSQL".)"},
        {"a tag name damaged",
         R"(<servers><serve class="MSSQL" server="a"/><server class="MSSQL" server="b"/></servers>)",
         R"(Server list entry 1 ("a") is not shown: it is a "serve" element, not a "server" element.)",
         nullptr},
        {"a login without its value, after a comment",
         "<servers>\r\n  <!-- mine -->\r\n  <server class=\"MSSQL\" server=\"b\" />\r\n  <server "
         "class=\"MSSQL\" "
         "server=\"a\" login \"sa\" />\r\n</servers>\r\n",
         R"(Server list entry 2 ("a") is not shown: its tag has a name without a value: login.)",
         R"(did not read cleanly: the element "server" has a name without a value: login.)", true},
        {"no class and no name", R"(<servers><server/><server class="MSSQL" server="b"/></servers>)",
         "Server list entry 1 is not shown: it names no server class.", nullptr},
        {"a nameless element",
         R"(<servers>< class="MSSQL" server="a"/><server class="MSSQL" server="b"/></servers>)",
         R"(Server list entry 1 ("a") is not shown: it is an element without a name, not a "server" element.)",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartWithServersFile(c.text));
        {
            auto data = CreateProjectData<TMSSQLProjectData>();
            const QString warning = data->ServersWarning();
            EXPECT_TRUE(warning.contains(QString::fromUtf8(c.entry))) << warning.toStdString();
            EXPECT_TRUE(warning.contains(
                c.damage ? QString::fromUtf8(c.damage)
                         : QStringLiteral("\"%1\" holds entries that cannot be shown; every other server is "
                                          "listed.")
                               .arg(ServersFile())))
                << warning.toStdString();
            EXPECT_TRUE(warning.contains(QStringLiteral("the file is kept beside it")))
                << warning.toStdString();
            EXPECT_EQ(ShownServers(), QStringList({"b"}));
            EXPECT_EQ(ReadAll(ServersFile()), c.text); // reading changes nothing
            kelvaro::dbtest::AddServerElement(QStringLiteral("added"), QStringLiteral("sa"), QString());
            data->SaveServers();
            EXPECT_EQ(ShownServers(), QStringList({"b", "added"}));
        }
        const QStringList kept = KeptFiles();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(ReadAll(DataFolder() + u'/' + kept[0]), c.text);
        auto data = CreateProjectData<TMSSQLProjectData>();
        EXPECT_EQ(data->ServersWarning().contains(QStringLiteral("is not shown")), !c.shownLater)
            << data->ServersWarning().toStdString();
        EXPECT_EQ(ShownServers(),
                  c.shownLater ? QStringList({"b", "a", "added"}) : QStringList({"b", "added"}));
    }

    // A list of many such entries: the first ten are named, the others counted.
    ASSERT_TRUE(QDir(FTemp.filePath(QStringLiteral("config"))).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    QByteArray many = "<servers>";
    for (int i = 1; i <= 13; ++i)
        many += "<server class=\"Oracle\" server=\"o" + QByteArray::number(i) + "\"/>";
    WriteAll(ServersFile(), many + "<server class=\"MSSQL\" server=\"b\"/></servers>");
    auto data = CreateProjectData<TMSSQLProjectData>();
    const QString warning = data->ServersWarning();
    EXPECT_TRUE(warning.contains(QStringLiteral("Server list entry 10 (\"o10\") is not shown")))
        << warning.toStdString();
    EXPECT_FALSE(warning.contains(QStringLiteral("\"o11\""))) << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("\n3 more entries are not shown.\n")))
        << warning.toStdString();
    EXPECT_EQ(ShownServers(), QStringList({"b"}));
}

// The slips of a hand edit: copies of a list of three servers as the program writes it, each with one byte
// replaced, inserted or deleted, loaded as at start. No slip loses a server without the report at start
// saying that something is wrong.
TEST_F(ProjectDataTest, NoOneByteSlipLosesAServerInSilence)
{
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        for (const char* name : {"db01.example.com", "db02,1500", "reports\\SALES"})
            kelvaro::dbtest::AddServerElement(QString::fromLatin1(name), QStringLiteral("sa"),
                                              QStringLiteral("Secret#1"));
        data->SaveServers();
    }
    const QByteArray written = ReadAll(ServersFile());
    ASSERT_FALSE(written.isEmpty());

    std::mt19937 random(23);
    const auto below = [&random](qsizetype n) { return qsizetype(random() % size_t(n)); };
    int reported = 0, lost = 0;
    const int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        QByteArray text = written;
        const qsizetype at = below(text.size());
        // Printable bytes and the layout ones, as a slip of the keyboard gives them.
        const char byte = below(32) == 0 ? "\t\r\n"[below(3)] : char(32 + below(95));
        switch (below(3)) {
        case 0:
            text[at] = byte;
            break;
        case 1:
            text.insert(at, byte);
            break;
        default:
            text.remove(at, 1);
            break;
        }
        if (text == written)
            continue;
        WriteAll(ServersFile(), text);
        auto data = CreateProjectData<TMSSQLProjectData>();
        const qsizetype shown = ShownServers().size();
        const bool told = !data->ServersWarning().isEmpty();
        reported += told;
        if (shown < 3) {
            ++lost;
            ASSERT_TRUE(told) << "a server lost in silence: " << text.constData();
        }
    }
    // Many slips damage the list; many others only change a value.
    EXPECT_GT(reported, rounds / 10);
    EXPECT_LT(reported, rounds * 9 / 10);
    EXPECT_GT(lost, 0);
}

// Bytes of a written server list overwritten at random, as a failing disk or copy leaves it: the list
// either reads as damaged or still holds every server. Only a byte of a server's own tag name (or the
// blank after it) can make it another element, well-formed, which the list keeps but does not count.
TEST(ServerListDamage, BytesOverwrittenAnywhereAreReportedOrLoseNoServer)
{
    std::mt19937 random(2718);
    const auto below = [&random](int n) { return int(random() % unsigned(n)); };
    const int servers = 40;
    TxmlNode root;
    TxmlNode* list = root.Add("servers");
    for (int i = 0; i < servers; ++i) {
        TxmlNode* server = list->Add("server");
        server->SetValues("class", QStringLiteral("MSSQL"));
        server->SetValues("server", QStringLiteral("host%1,1433").arg(i));
        server->SetValues("login", QStringLiteral("sa"));
        server->SetValues("winauth", QStringLiteral("0"));
        QByteArray password; // scrambled passwords hold any byte
        for (int n = below(13); n > 0; --n)
            password.append(char(below(256)));
        server->SetValues("password", AnsiToWide(password));
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    root.SaveToStream(out);
    const QByteArray text = out.data();
    std::vector<qsizetype> names; // where each server's tag name starts
    for (qsizetype at = text.indexOf("<server "); at >= 0; at = text.indexOf("<server ", at + 1))
        names.push_back(at + 1);
    ASSERT_EQ(int(names.size()), servers);

    int reported = 0;
    const int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        QByteArray damaged = text;
        std::vector<bool> hit(names.size());
        for (int f = 1 + below(16); f > 0; --f) {
            const qsizetype at = below(int(text.size()));
            damaged[at] = char(damaged[at] ^ char(1 + below(255)));
            for (size_t k = 0; k < names.size(); ++k)
                hit[k] = hit[k] || (at >= names[k] && at < names[k] + 7);
        }
        QBuffer in(&damaged);
        in.open(QIODevice::ReadOnly);
        TxmlParser parser;
        parser.LoadFromStream(in);
        const std::unique_ptr<TxmlNode> back = parser.ReleaseRoot();
        if (!parser.Damage().isEmpty() || !TProjectData::ServerListDamage(*back).isEmpty()) {
            ++reported;
            continue;
        }
        const TxmlNode* read = back->FindNode("servers");
        ASSERT_NE(read, nullptr) << damaged.toHex().constData();
        const int found = read->List("server")->Count();
        ASSERT_GE(found, servers - int(std::count(hit.begin(), hit.end(), true)))
            << damaged.toHex().constData();
    }
    // Most damage is seen.
    EXPECT_GT(reported, rounds / 5);

    // A byte changed inside a value is no damage to the list: any byte but NUL and the marks that end a
    // value or start markup or a reference.
    std::vector<std::pair<qsizetype, qsizetype>> hosts; // where each server name's value starts and ends
    for (qsizetype at = text.indexOf("server=\"host"); at >= 0; at = text.indexOf("server=\"host", at + 1))
        hosts.emplace_back(at + 8, text.indexOf('"', at + 8));
    ASSERT_EQ(int(hosts.size()), servers);
    for (int round = 0; round < 500; ++round) {
        const auto [from, to] = hosts[size_t(below(servers))];
        QByteArray damaged = text;
        char byte;
        do
            byte = char(1 + below(255));
        while (byte == '"' || byte == '<' || byte == '&');
        damaged[from + below(int(to - from))] = byte;
        QBuffer in(&damaged);
        in.open(QIODevice::ReadOnly);
        TxmlParser parser;
        parser.LoadFromStream(in);
        const std::unique_ptr<TxmlNode> back = parser.ReleaseRoot();
        ASSERT_EQ(parser.Damage().toStdString(), "") << damaged.toHex().constData();
        ASSERT_EQ(TProjectData::ServerListDamage(*back).toStdString(), "");
        ASSERT_EQ(back->FindNode("servers")->List("server")->Count(), servers);
    }
}

// Desktop settings that cannot be read do not stop the start either: the window keeps its defaults for
// this run, the user is told, and the file stays as it was.
TEST_F(ProjectDataTest, UnreadableDesktopSettingsStartWithDefaults)
{
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    const QString desktop = DataFolder() + QStringLiteral("/desktop.xml");
    const QByteArray old = "<desktop><mainwindow tree=\"300\" /></desktop>\r\n";
    WriteAll(desktop, old);
    ASSERT_EQ(::chmod(QFile::encodeName(desktop).constData(), 0200), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        for (QString path = desktop; path.startsWith(FTemp.path()); path = QFileInfo(path).path())
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    QString warning;
    bool hasTree = true;
    {
        std::unique_ptr<TMSSQLProjectData> data;
        EXPECT_NO_THROW(data = CreateProjectData<TMSSQLProjectData>());
        if (data) {
            warning = data->DesktopWarning();
            hasTree = data->DesktopIni()->OpenKey(QStringLiteral("desktop\\mainwindow"), false, -1);
            EXPECT_EQ(data->ServersWarning().toStdString(), "");
        }
    }
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_TRUE(warning.contains(desktop)) << warning.toStdString();
    EXPECT_FALSE(hasTree);
    ASSERT_EQ(::chmod(QFile::encodeName(desktop).constData(), 0600), 0);
    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
}

// A server list that cannot be read at all does not stop the start; a save keeps the file first.
TEST_F(ProjectDataTest, UnreadableServerListStartsEmptyAndIsKept)
{
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    const QByteArray old = "<servers><server class=\"MSSQL\" server=\"old\" /></servers>\r\n";
    WriteAll(ServersFile(), old);
    ASSERT_EQ(::chmod(QFile::encodeName(ServersFile()).constData(), 0200), 0);
    // The superuser reads any file: the test runs as a plain user who owns the files.
    const bool root = ::geteuid() == 0;
    if (root) {
        for (QString path = ServersFile(); path.startsWith(FTemp.path()); path = QFileInfo(path).path())
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    QString warning;
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        warning = data->ServersWarning();
        EXPECT_EQ(data->Servers()->Count(), 0);
        data->Servers()->Add("servers")->Add("server")->SetValues("server", QStringLiteral("new"));
        data->SaveServers();
    }
    const unsigned mode = Mode(ServersFile());
    if (root) {
        ASSERT_EQ(::seteuid(0), 0);
    }
    EXPECT_TRUE(warning.contains(ServersFile())) << warning.toStdString();
    EXPECT_TRUE(warning.contains(QStringLiteral("cannot be read"))) << warning.toStdString();
    const QStringList kept = KeptFiles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(ReadAll(DataFolder() + u'/' + kept[0]), old);
    EXPECT_TRUE(ReadAll(ServersFile()).contains("server=\"new\""));
    EXPECT_EQ(mode, 0600u); // readable again at the next start
}

// A list the user made read-only is not replaced; a list that is a link is written through the link,
// which stays, and a file outside the data folder keeps its mode.
TEST_F(ProjectDataTest, ReadOnlyAndLinkedServerListsAreRespected)
{
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    const QByteArray old = "<servers><server class=\"MSSQL\" server=\"old\" /></servers>\r\n";
    WriteAll(ServersFile(), old);
    ASSERT_EQ(::chmod(QFile::encodeName(ServersFile()).constData(), 0400), 0);
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        data->Servers()->FindNode("servers")->Add("server")->SetValues("server", QStringLiteral("new"));
        try {
            data->SaveServers();
            FAIL() << "no error";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(ServersFile())) << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QStringLiteral("read-only"))) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(ReadAll(ServersFile()), old);
    EXPECT_EQ(Mode(ServersFile()), 0400u);

    ASSERT_TRUE(QFile::remove(ServersFile()));
    const QString outside = FTemp.filePath(QStringLiteral("shared/servers.xml"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(outside).path()));
    WriteAll(outside, old);
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(outside, ServersFile()));
    {
        auto data = CreateProjectData<TMSSQLProjectData>();
        data->Servers()->FindNode("servers")->Add("server")->SetValues("server", QStringLiteral("new"));
        data->SaveServers();
    }
    EXPECT_EQ(QFileInfo(ServersFile()).symLinkTarget(), outside);
    EXPECT_TRUE(ReadAll(outside).contains("server=\"new\""));
    EXPECT_EQ(Mode(outside), 0644u);
    EXPECT_EQ(QDir(QFileInfo(outside).path()).entryList(QDir::Files | QDir::Hidden),
              QStringList({"servers.xml"}));
}

// A data folder left open to others is narrowed to the user; the folders above it are not the program's.
TEST_F(ProjectDataTest, DataFolderOpenToOthersIsNarrowed)
{
    ASSERT_TRUE(QDir().mkpath(DataFolder()));
    for (const QString& folder : {FTemp.filePath(QStringLiteral("config")), DataFolder()})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    auto data = CreateProjectData<TMSSQLProjectData>();
    EXPECT_EQ(Mode(DataFolder()), 0700u);
    EXPECT_EQ(Mode(FTemp.filePath(QStringLiteral("config"))), 0777u);
}

// A wizard form that counts how many of its kind are alive.
class TCountedWizard : public TCustomWizard {
public:
    TCountedWizard() { ++Alive; }
    ~TCountedWizard() override { --Alive; }
    static inline int Alive = 0;
};

TEST_F(ProjectDataTest, RunWizardFreesTheFormWhateverTheRunGives)
{
    WizardManInitialize();
    const TCustomWizardClass saved = WizardClass;
    WizardClass = TCustomWizardClass(&TCustomWizard::staticMetaObject,
                                     [] { return std::unique_ptr<TCustomWizard>(new TCountedWizard()); });
    WizardManager->RegisterClass(
        TCommonWizardFrameClass(
            &TCommonWizardFrame::staticMetaObject,
            [](QWidget* Owner) { return TCommonWizardFrame::Create<TCommonWizardFrame>(Owner); }),
        "Plain");

    auto data = CreateProjectData<TMSSQLProjectData>();
    const std::unique_ptr<TxmlNode> scheme = std::make_unique<TxmlNode>();
    TxmlNode* plain = scheme->Add("wizard");
    plain->Add("page")->SetValues("class", QStringLiteral("Plain"));
    TCustomProperties settings;

    // Without a main window the wizard is set up and not shown: it counts as started.
    EXPECT_TRUE(data->RunWizard(plain, &settings));
    EXPECT_EQ(TCountedWizard::Alive, 0);
    EXPECT_FALSE(data->RunWizard(nullptr, &settings));
    EXPECT_EQ(TCountedWizard::Alive, 0);
    // The delivered connection wizard names a page class nobody registered here: the run fails.
    TxmlNode* connect = data->XML()->FindNode("connect")->FindNode("wizard");
    EXPECT_THROW(data->RunWizard(connect, &settings), Exception);
    EXPECT_EQ(TCountedWizard::Alive, 0);

    WizardClass = saved;
    WizardManFinalize();
}

} // namespace
