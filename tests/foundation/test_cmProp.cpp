/*
 * Tests how TCustomProperties handles its published properties. A subclass with one property of
 * each kind is saved to an XML settings key with SaveToIni, read back with LoadFromIni and
 * compared field by field. The helpers ErrorOf and KeyValues capture an exception's message and
 * the key's attribute lines, so tests can compare exact text. Each test gets a fresh temporary
 * folder and settings file from the fixture. The fixture also clears the process-wide
 * LastDestinationFolder before and after each test, because destination handling reads and writes
 * that shared value. Other tests cover which properties are handled, how convert-type words are
 * matched and how InitDestination picks a default output path.
 */
#include "FoundationTestSupport.h"
#include "cmProp.h"

#include "PropInfo.h"
#include "QStringPrinter.h"
#include "XMLIni.h"
#include "xUtils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

// A settings class with a property of every kind, the names the handled list must leave out, a secret
// and a read-only value.
class TJobProperties : public TCustomProperties {
    Q_OBJECT
    Q_PROPERTY(int Quality MEMBER FQuality)
    Q_PROPERTY(bool Compress MEMBER FCompress)
    Q_PROPERTY(TConvertType ConvertType MEMBER FConvertType)
    Q_PROPERTY(TParts Parts READ Parts WRITE SetParts)
    Q_PROPERTY(QString Title MEMBER FTitle)
    Q_PROPERTY(AnsiString Codepage MEMBER FCodepage)
    Q_PROPERTY(char Separator MEMBER FSeparator)
    Q_PROPERTY(QChar Quote MEMBER FQuote)
    Q_PROPERTY(QObject* Target MEMBER FTarget)
    Q_PROPERTY(QString Type MEMBER FType)
    Q_PROPERTY(QString Password MEMBER FPassword)
    Q_PROPERTY(AnsiString ProxyPassword MEMBER FProxyPassword)
    Q_PROPERTY(bool StorePassword MEMBER FStorePassword)
    Q_PROPERTY(QString CmdLine MEMBER FCmdLine)
    Q_PROPERTY(int WIZARDPage MEMBER FWizardPage)
    Q_PROPERTY(int Revision READ Revision)

public:
    // ctXHtml is declared before ctHtml and both end in Html, so the ConvertType test can check
    // which one a partial word such as html selects in ordinal order.
    enum TConvertType { ctPdf, ctXHtml, ctHtml, ctRichText };
    Q_ENUM(TConvertType)
    enum TPart { ptHeader = 1, ptBody = 2, ptFooter = 4 };
    // The parts are separate bits, so Parts can hold several at once. The round trip expects a set
    // saved as a comma list such as ptHeader,ptFooter, and the empty-marker test expects no bits
    // saved as <empty>.
    Q_DECLARE_FLAGS(TParts, TPart)
    Q_FLAG(TParts)

    TParts Parts() const { return FParts; }
    void SetParts(TParts v) { FParts = v; }
    // Has no WRITE accessor, yet the handled list and the saved key still include it, as
    // Revision=3.
    int Revision() const { return 3; }
    // Exposes the protected HandledProps for the HandledProperties test, which expects the list to
    // be computed on the first call and then kept.
    const QStringList& Handled() { return HandledProps(); }
    bool CreatedForCmd() const { return FCreateCmd; }
    // Appends raw text to the ignore list, so callers pass semicolon-terminated names. The tests
    // show that matching ignores case.
    void Ignore(const QString& entries) { FIgnoreProps += entries; }
    using TCustomProperties::FCheckFileMode;
    using TCustomProperties::FDeleteOriginals;
    using TCustomProperties::FJournalFileName;
    using TCustomProperties::FKeepFolderStructure;
    using TCustomProperties::FNoGUI;

    // These defaults are what a loaded object keeps when the file lacks a property or refuses its
    // text. For example, FQuality stays 50 when Quality=many fails.
    int FQuality = 50;
    bool FCompress = false;
    TConvertType FConvertType = ctPdf;
    // Starts non-empty so that clearing it in the empty-marker test really writes and reads back
    // an empty flag set.
    TParts FParts = ptBody;
    QString FTitle;
    // Starts non-empty so that clearing it in the empty-marker test produces the <#0> marker
    // rather than an unchanged default.
    AnsiString FCodepage = "utf-8";
    // A char is written as its numeric code: a tab is stored as Separator=9.
    char FSeparator = ';';
    QChar FQuote = u'"';
    // Loading leaves this pointer alone: the round trip saves it pointing at a live object and
    // expects nullptr after loading into a fresh copy.
    QObject* FTarget = nullptr;
    QString FType;
    // Password and ProxyPassword stay out of the handled list, so their text never reaches the
    // file. StorePassword, whose name also contains Password, is still handled.
    QString FPassword;
    AnsiString FProxyPassword;
    bool FStorePassword = true;
    // CmdLine and WIZARDPage are left out by their prefixes, whatever their case.
    QString FCmdLine;
    int FWizardPage = 0;
};

// Defines operator| on TPart, so ptHeader | ptFooter yields a TParts for the assignments and
// comparisons below.
Q_DECLARE_OPERATORS_FOR_FLAGS(TJobProperties::TParts)

// A settings class that may refuse to start.
class TRefusingProperties : public TCustomProperties {
    Q_OBJECT
public:
    // Lets the Defaults test check that the virtual CanStart can be overridden, while the base
    // returns true.
    bool CanStart() const override { return false; }
};

namespace {

// Runs f and returns the Message of an exception of type E. Other exception types propagate. A
// normal return gives <no error>, which matches no expected message, so a missing throw fails the
// comparison.
template <class E, class F> QString ErrorOf(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

// The values of the current key as "name=value" lines, in the order they were written.
QStringList KeyValues(IXMLIni& ini)
{
    QStringList lines;
    // Reads the attributes of the node that the last successful OpenKey selected, so it must only
    // be called after one.
    const IAttributeListPtr attr = ini.GetKeyNode()->GetAttr();
    for (int i = 0; i < attr->Count(); ++i)
        lines << attr->GetItem(i);
    return lines;
}

class CustomPropertiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary folder could not be made, every file path below would be invalid, so
        // the test stops here.
        ASSERT_TRUE(tmp.isValid());
        // LastDestinationFolder is global, so a value set by one test would otherwise reach
        // InitDestination in the next.
        LastDestinationFolder.clear();
        // The settings file lives inside the temporary folder and goes away with it.
        FileName = tmp.filePath("settings.xml");
    }
    void TearDown() override { LastDestinationFolder.clear(); }

    QTemporaryDir tmp;
    QString FileName;
};

TEST_F(CustomPropertiesTest, Defaults)
{
    TCustomProperties props;
    EXPECT_EQ(props.FileCount(), 0);
    EXPECT_EQ(props.List().Count(), 0);
    EXPECT_TRUE(props.Destination().isEmpty());
    EXPECT_TRUE(props.DefaultExt.isEmpty());
    EXPECT_TRUE(props.CanStart());
    // The pairs are in declared order. The loop checks each property's text and also that
    // GetPropList returns exactly these names in this order.
    const std::pair<const char*, const char*> texts[] = {
        {"FileCount", "0"},          {"Destination", ""},          {"KeepFolderStructure", "True"},
        {"CheckFileMode", "cfmAsk"}, {"DeleteOriginals", "False"}, {"NoGUI", "False"},
        {"ConvertTypeCmd", ""},      {"JournalFileName", ""},
    };
    QStringList order;
    for (const TPropInfo& p : GetPropList(&props))
        order << p.Name();
    QStringList expectedOrder;
    for (const auto& [name, text] : texts) {
        expectedOrder << name;
        EXPECT_EQ(GetPropText(&props, name), text) << name;
    }
    EXPECT_EQ(order, expectedOrder);

    props.List().Add("a.txt");
    EXPECT_EQ(GetPropText(&props, "FileCount"), "1");
    // FileCount follows the size of the file list and cannot be set, so writing it raises
    // EPropertyError.
    EXPECT_THROW(SetPropText(&props, "FileCount", "2"), EPropertyError);

    EXPECT_FALSE(TJobProperties().CreatedForCmd());
    // CreateCmd builds the subclass with the command flag set. FQuality still being 50 shows the
    // member initializers ran as usual.
    const std::unique_ptr<TJobProperties> cmd = TCustomProperties::CreateCmd<TJobProperties>();
    EXPECT_TRUE(cmd->CreatedForCmd());
    EXPECT_EQ(cmd->FQuality, 50); // the class's own construction ran
    EXPECT_FALSE(TRefusingProperties().CanStart());
}

TEST_F(CustomPropertiesTest, HandledProperties)
{
    TJobProperties job;
    // ConvertType is listed to be ignored, cmd... and wizard... are left out by name, Password and
    // ProxyPassword as secrets; Type is not hidden by the entry "converttype;".
    EXPECT_EQ(job.Handled(),
              QStringList({"KeepFolderStructure", "CheckFileMode", "DeleteOriginals", "JournalFileName",
                           "Quality", "Compress", "Parts", "Title", "Codepage", "Separator", "Quote",
                           "Target", "Type", "StorePassword", "Revision"}));

    // Entries match without regard to case: title, quality and TYPE remove Title, Quality and
    // Type.
    TJobProperties fewer;
    fewer.Ignore("title;quality;TYPE;");
    const QStringList handled = fewer.Handled();
    for (const char* gone : {"Title", "Quality", "Type"})
        EXPECT_FALSE(handled.contains(gone)) << gone;
    EXPECT_TRUE(handled.contains("Compress"));
    // Computed once: later changes to the ignore list do not apply.
    fewer.Ignore("compress;");
    // Ignoring compress after the first call changes nothing, because the list was fixed when it
    // was first asked for.
    EXPECT_EQ(fewer.Handled(), handled);
}

TEST_F(CustomPropertiesTest, SaveOfANewObjectWritesTheBatchSettings)
{
    TXMLIni ini(FileName);
    ASSERT_TRUE(ini.OpenKey("job", true, -1));
    TCustomProperties props;
    // A bare TCustomProperties writes only the four settings in its handled list. FileCount,
    // Destination, NoGUI and ConvertTypeCmd are not written.
    props.SaveToIni(ini);
    EXPECT_EQ(KeyValues(ini), QStringList({"KeepFolderStructure=True", "CheckFileMode=cfmAsk",
                                           "DeleteOriginals=False", "JournalFileName="}));
}

TEST_F(CustomPropertiesTest, RoundTripThroughASettingsFile)
{
    // Declared outside the block so that the pointer stored in the job stays valid while the job
    // is saved.
    QObject target;
    {
        TJobProperties job;
        job.FKeepFolderStructure = false;
        job.FCheckFileMode = TCustomProperties::cfmSkip;
        job.FDeleteOriginals = true;
        // The space and non-ASCII character check that the path survives the XML encoding
        // unchanged.
        job.FJournalFileName = "/var/log/jobs ü.log";
        job.FQuality = -7;
        job.FCompress = true;
        job.FConvertType = TJobProperties::ctHtml;
        job.FParts = TJobProperties::ptHeader | TJobProperties::ptFooter;
        job.FTitle = "Title <&> \"quoted\"";
        job.FCodepage = "cp\xe9"; // not valid UTF-8: must come back byte for byte
        // Stored as its code, 9, as the check below expects.
        job.FSeparator = '\t';
        job.FQuote = QChar(0x201C);
        job.FTarget = &target;
        job.FType = "typed";
        job.FPassword = "s3cret-plain";
        job.FProxyPassword = "proxy-plain";
        job.FStorePassword = false;
        job.FCmdLine = "cmd";
        job.FWizardPage = 4;
        job.FNoGUI = true;

        TXMLIni ini(FileName);
        ASSERT_TRUE(ini.OpenKey("jobs\\last", true, -1));
        job.SaveToIni(ini);
        const QStringList values = KeyValues(ini);
        EXPECT_TRUE(values.contains("Parts=ptHeader,ptFooter"));
        EXPECT_TRUE(values.contains("Separator=9"));
        EXPECT_TRUE(values.contains("Revision=3"));
        // Flush must succeed before the block ends, because the checks below read the raw file
        // from disk.
        ASSERT_TRUE(ini.Flush());
    }

    QFile file(FileName);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // The raw bytes must contain neither secret value (both contain the text plain) nor the name
    // of any excluded property.
    for (const char* absent : {"plain", "CmdLine", "WIZARDPage", "ConvertType", "NoGUI", "Destination"})
        EXPECT_FALSE(stored.contains(absent)) << absent;

    TXMLIni ini(FileName);
    // Opened without creating, so the load is only reached if the key written above really exists
    // in the file.
    ASSERT_TRUE(ini.OpenKey("jobs\\last", false, -1));
    TJobProperties copy;
    copy.LoadFromIni(ini);
    EXPECT_FALSE(copy.FKeepFolderStructure);
    EXPECT_EQ(copy.FCheckFileMode, TCustomProperties::cfmSkip);
    EXPECT_TRUE(copy.FDeleteOriginals);
    EXPECT_EQ(copy.FJournalFileName, "/var/log/jobs ü.log");
    EXPECT_EQ(copy.FQuality, -7);
    EXPECT_TRUE(copy.FCompress);
    EXPECT_EQ(copy.FParts, TJobProperties::ptHeader | TJobProperties::ptFooter);
    EXPECT_EQ(copy.FTitle, "Title <&> \"quoted\"");
    EXPECT_EQ(copy.FCodepage, AnsiString("cp\xe9"));
    EXPECT_EQ(copy.FSeparator, '\t');
    EXPECT_EQ(copy.FQuote, QChar(0x201C));
    EXPECT_EQ(copy.FType, "typed");
    EXPECT_FALSE(copy.FStorePassword);
    // Left alone: class-typed, ignored, secret and prefixed properties.
    EXPECT_EQ(copy.FTarget, nullptr);
    EXPECT_EQ(copy.FConvertType, TJobProperties::ctPdf);
    EXPECT_TRUE(copy.FPassword.isEmpty());
    EXPECT_TRUE(copy.FProxyPassword.isEmpty());
    EXPECT_TRUE(copy.FCmdLine.isEmpty());
    EXPECT_EQ(copy.FWizardPage, 0);
    // NoGUI is not in the handled list, so the saved true value is not written and the copy keeps
    // false.
    EXPECT_FALSE(copy.FNoGUI);
}

TEST_F(CustomPropertiesTest, EmptyMarkersAndMissingValues)
{
    TXMLIni ini(FileName);
    ASSERT_TRUE(ini.OpenKey("job", true, -1));
    TJobProperties empty;
    // Clearing both fields forces the two empty markers that the checks below look for.
    empty.FParts = {};
    empty.FCodepage.clear();
    empty.SaveToIni(ini);
    const QStringList values = KeyValues(ini);
    // An empty flag set is written as <empty>.
    EXPECT_TRUE(values.contains("Parts=<empty>"));
    // An empty AnsiString is written as <#0>, unlike the empty QString Title, which is written
    // with no value at all.
    EXPECT_TRUE(values.contains("Codepage=<#0>"));
    EXPECT_TRUE(values.contains("Title="));

    TJobProperties loaded;
    loaded.FTitle = "kept";
    // Loading turns both markers back into empty values, but skips the empty Title value, so the
    // preset text survives.
    loaded.LoadFromIni(ini);
    EXPECT_EQ(loaded.FParts, TJobProperties::TParts());
    EXPECT_TRUE(loaded.FCodepage.isEmpty());
    EXPECT_EQ(loaded.FTitle, "kept"); // an empty value leaves the property as it is

    // The markers in any case; a key without a value leaves the property unchanged.
    ASSERT_TRUE(ini.OpenKey("other", true, -1));
    // Names and markers are written in a different case to show that loading matches both without
    // regard to case.
    ini.WriteString("parts", "<EMPTY>");
    ini.WriteString("CODEPAGE", "<#0>");
    ini.WriteString("Quality", "12");
    TJobProperties partial;
    // Preset to a value other than the default, so the check below shows that a property missing
    // from the key is not reset.
    partial.FCheckFileMode = TCustomProperties::cfmRename;
    partial.LoadFromIni(ini);
    EXPECT_EQ(partial.FParts, TJobProperties::TParts());
    EXPECT_TRUE(partial.FCodepage.isEmpty());
    EXPECT_EQ(partial.FQuality, 12);
    EXPECT_EQ(partial.FCheckFileMode, TCustomProperties::cfmRename);
    EXPECT_TRUE(partial.FKeepFolderStructure);
}

TEST_F(CustomPropertiesTest, LoadStopsAtAValueThePropertyRefuses)
{
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    // Each case is a value its property cannot convert. The message quotes the offending element,
    // for example ptNone out of ptHeader,ptNone.
    const Case cases[] = {
        {"CheckFileMode", "cfmNever", "Invalid property element: cfmNever"},
        {"Parts", "ptHeader,ptNone", "Invalid property element: ptNone"},
        {"Compress", "yes", "Invalid property element: yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TXMLIni ini(FileName);
        ASSERT_TRUE(ini.OpenKey(c.name, true, -1));
        // Values are applied in key order. KeepFolderStructure comes before the failing value and
        // is applied. Title comes after it and is never reached, so it stays empty.
        ini.WriteString("KeepFolderStructure", "False"); // handled before the failing one
        ini.WriteString(c.name, c.value);
        ini.WriteString("Title", "after"); // handled after it
        TJobProperties job;
        EXPECT_EQ(ErrorOf<EPropertyConvertError>([&] { job.LoadFromIni(ini); }), c.message);
        EXPECT_FALSE(job.FKeepFolderStructure);
        EXPECT_TRUE(job.FTitle.isEmpty());
    }
    TXMLIni ini(FileName);
    ASSERT_TRUE(ini.OpenKey("bad", true, -1));
    ini.WriteString("Quality", "many");
    TJobProperties job;
    EXPECT_THROW(job.LoadFromIni(ini), EPropertyConvertError);
    // The failed integer conversion leaves the default 50 in place.
    EXPECT_EQ(job.FQuality, 50);
}

TEST_F(CustomPropertiesTest, NoOpenKeyReachesTheCaller)
{
    // Without OpenKey the ini points at the document root. Both save and load then raise
    // EIniFailure instead of using it.
    TXMLIni atRoot(FileName); // the document root is not a key
    TCustomProperties props;
    EXPECT_THROW(props.SaveToIni(atRoot), EIniFailure);
    EXPECT_THROW(props.LoadFromIni(atRoot), EIniFailure);

    TXMLIni none(FileName);
    // Opening with create false fails for a key that does not exist, and the ini is then left
    // without an open key.
    ASSERT_FALSE(none.OpenKey("missing", false, -1));
    EXPECT_THROW(props.SaveToIni(none), EIniFailure);
    EXPECT_THROW(props.LoadFromIni(none), EIniFailure);
}

TEST_F(CustomPropertiesTest, ConvertType)
{
    struct Case {
        const char* word;
        std::optional<TJobProperties::TConvertType> result; // none: raises
    };
    // The word is matched without regard to case and with underscores dropped. It must first occur
    // at the end of an element name, and names are tried in ordinal order. So pd first occurs in
    // ctpdf two letters before the end and fails, while html ends ctxhtml, which comes before
    // cthtml, giving ctXHtml.
    const Case cases[] = {
        {"pdf", TJobProperties::ctPdf},
        {"PDF", TJobProperties::ctPdf},
        {"p_d_f", TJobProperties::ctPdf},
        {"xhtml", TJobProperties::ctXHtml},
        {"html", TJobProperties::ctXHtml}, // the first element in ordinal order that ends with it
        {"Rich_Text", TJobProperties::ctRichText},
        {"ctHtml", TJobProperties::ctHtml},
        {"xyz", std::nullopt},
        {"", std::nullopt},
        {"_", std::nullopt},
        {"pd", std::nullopt},
        // The word's first occurrence must end the name: "t" first occurs in the "ct" of every name.
        {"t", std::nullopt},
        {"text", TJobProperties::ctRichText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        TJobProperties job;
        // Preset to the last element, so a failing call can be seen to leave the value unchanged.
        job.FConvertType = TJobProperties::ctRichText;
        if (c.result) {
            job.SetConvertTypeStr(c.word);
            EXPECT_EQ(job.FConvertType, *c.result);
        } else {
            // Failures raise a plain Exception whose message is the fixed prefix followed by the
            // word as given, underscores and case included.
            EXPECT_EQ(ErrorOf<Exception>([&] { job.SetConvertTypeStr(c.word); }),
                      QStringLiteral("Invalid convert method: ") + c.word);
            EXPECT_EQ(job.FConvertType, TJobProperties::ctRichText);
        }
    }

    // Through the published property, which always reads empty.
    TJobProperties job;
    // Setting ConvertTypeCmd passes the text to the same matching, so html again selects ctXHtml.
    SetPropText(&job, "ConvertTypeCmd", "html");
    EXPECT_EQ(job.FConvertType, TJobProperties::ctXHtml);
    EXPECT_EQ(GetPropText(&job, "ConvertTypeCmd"), "");

    // Without a ConvertType property nothing happens.
    TCustomProperties plain;
    // The base class has no ConvertType property, so both calls must return without raising, even
    // for xyz.
    plain.SetConvertTypeStr("xyz");
    SetPropText(&plain, "ConvertTypeCmd", "pdf");
}

TEST_F(CustomPropertiesTest, DestinationRemembersItsFolder)
{
    const QString out = tmp.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    // A value that is an existing folder is remembered with a slash added. Otherwise the part up
    // to and including the last slash or backslash is remembered, whether or not that folder
    // exists. A value with no separator gives an empty folder.
    const std::pair<QString, QString> cases[] = {
        {out, out + "/"},
        {out + "/", out + "/"},
        {out + "/a.txt", out + "/"},
        {"/no/such/place/a.txt", "/no/such/place/"},
        {"D:\\out\\a.txt", "D:\\out\\"},
        {"a.txt", ""},
        {"", ""},
    };
    for (const auto& [value, remembered] : cases) {
        SCOPED_TRACE(value.toStdString());
        // A stale value is set first, so the check shows that every assignment overwrites it, even
        // with an empty value.
        LastDestinationFolder = "/stale/";
        TCustomProperties props;
        SetPropText(&props, "Destination", value);
        // The property itself keeps the value exactly as given. Only the remembered folder is
        // normalized.
        EXPECT_EQ(props.Destination(), value);
        EXPECT_EQ(LastDestinationFolder, remembered);
    }

    // Shared by every object: the next InitDestination of another object starts there.
    TCustomProperties first;
    first.SetDestination(out);
    TCustomProperties second;
    second.List().SetBasePath(tmp.path() + "/");
    second.List().Add("a.doc");
    second.List().Add("b.doc");
    // With two entries InitDestination would otherwise give the base folder, as the next test
    // shows. The folder remembered from the first object takes precedence.
    second.InitDestination();
    EXPECT_EQ(second.Destination(), out + "/");
}

TEST_F(CustomPropertiesTest, InitDestination)
{
    const QString in = tmp.path() + "/in/";
    ASSERT_TRUE(QDir().mkpath(in));
    // The documents folder, with a home whose documents folder may or may not exist.
    const QString home = tmp.path() + "/home";
    // Both a Documents folder and a .config folder are made, so the documents lookup has a real
    // target inside the temporary folder.
    ASSERT_TRUE(QDir().mkpath(home + "/Documents"));
    ASSERT_TRUE(QDir().mkpath(home + "/.config"));
    // The environment points HOME and XDG_CONFIG_HOME into the temporary folder, so the expected
    // documents path below is known.
    const EnvGuard homeGuard("HOME", home);
    const EnvGuard configGuard("XDG_CONFIG_HOME", home + "/.config");

    struct Case {
        const char* name;
        QString basePath;
        QStringList entries;
        QString ext;
        QString expected;
    };
    // With one entry the result is the base path plus the entry, with its last extension replaced
    // by DefaultExt or DefaultExt added. Several entries, or none, give the base folder. A missing
    // base path, or one that does not exist, falls back to the documents folder.
    const Case cases[] = {
        {"one entry gets the default extension", in, {"a.doc"}, "pdf", in + "a.pdf"},
        {"one entry without extension", in, {"sub/name"}, "pdf", in + "sub/name.pdf"},
        {"only the last extension changes", in, {"x.tar.gz"}, "zip", in + "x.tar.zip"},
        {"two entries give the folder", in, {"a.doc", "b.doc"}, "pdf", in},
        {"no entries give the folder", in, {}, "pdf", in},
        {"no base path", "", {"a.doc"}, "pdf", home + "/Documents/a.pdf"},
        {"a base path that cannot be written",
         tmp.path() + "/missing/",
         {"a.doc", "b"},
         "pdf",
         home + "/Documents/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because a remembered folder would take precedence over every rule
        // being checked.
        LastDestinationFolder.clear();
        TCustomProperties props;
        props.DefaultExt = c.ext;
        props.List().SetBasePath(c.basePath);
        for (const QString& e : c.entries)
            props.List().Add(e);
        props.InitDestination();
        EXPECT_EQ(props.Destination(), c.expected);
    }

    // Without a documents folder the home folder stands in.
    ASSERT_TRUE(QDir(home + "/Documents").removeRecursively());
    // Cleared again so that InitDestination depends only on the default folder.
    LastDestinationFolder.clear();
    TCustomProperties props;
    // GetDefaultFolder returns the home folder without a trailing slash, while InitDestination
    // below adds one.
    EXPECT_EQ(props.GetDefaultFolder(), home);
    props.InitDestination();
    EXPECT_EQ(props.Destination(), home + "/");
}

} // namespace

#include "test_cmProp.moc"
