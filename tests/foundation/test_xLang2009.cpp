/*
 * Tests TLang, which reads a language XML file from a folder and answers message lookups and
 * widget translations from it. Each test writes its files into a fresh temporary folder, builds a
 * TLang on the Lang subfolder, selects a language with SetLanguage and then calls GetMessageW,
 * GetMessage or Translate. Until a language is selected, lookups return the default or the key.
 * The German sample has two Messages lists, an escaped ampersand in a name, and both /n and
 * backslash-n breaks, so one file covers most of the lookup rules.
 */
#include "DialogTestSupport.h"
#include "xLang2009.h"
#include "xXML.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Q_OBJECT makes the class info visible through the meta-object, which is why the file includes
// its own moc output at the end.
class TTestFrame : public QWidget {
    Q_OBJECT
    Q_CLASSINFO("Frame", "true")
public:
    using QWidget::QWidget;
};

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class LangFiles : public ::testing::Test {
protected:
    // ASSERT_TRUE in a void helper returns only from Write, so after a failed open the test goes
    // on without the file.
    void Write(const QString& name, const QByteArray& content)
    {
        QFile f(FDir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    QString Folder() const { return FDir.path() + "/Lang"; }
    // Creates Lang before each test, because Folder() points there and Write takes names relative
    // to the temporary folder.
    void SetUp() override { ASSERT_TRUE(QDir(FDir.path()).mkpath("Lang")); }

    QTemporaryDir FDir;
};

const QByteArray German = "<?xml version=\"1.0\"?>\r\n"
                          "<Messages>\r\n"
                          "  <Item Name=\"btnOK\" value=\"Fine\" />\r\n"
                          "  <Item Name=\"O&amp;K\" value=\"Gut\" />\r\n"
                          "  <Item Name=\"Lines\" value=\"Line1/nLine2\\nLine3\" />\r\n"
                          "</Messages>\r\n"
                          "<Messages>\r\n"
                          "  <Item Name=\"Second\" value=\"from the second list\" />\r\n"
                          "</Messages>\r\n";

} // namespace

TEST_F(LangFiles, WithoutLanguageEveryTextIsTheDefaultOrTheKey)
{
    TLang lang(Folder());
    // The folder given gets a trailing slash.
    EXPECT_EQ(lang.LangPath, Folder() + "/");
    EXPECT_EQ(lang.Language(), "");
    EXPECT_EQ(lang.Charset(), 0);
    EXPECT_FALSE(lang.IsLanguageLoaded());
    // Two rounds check that the first answer, once cached, does not change the second.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(lang.GetMessageW("Too many records", "Load all?"), "Load all?");
        EXPECT_EQ(lang.GetMessageW("Can not put blob data to clipboard", ""),
                  "Can not put blob data to clipboard");
        EXPECT_EQ(lang.GetMessageW("k", "a/nb"), "a/nb"); // defaults come back unchanged
        // Unlike GetMessageW, GetMessage expands /n in the default to CR LF.
        EXPECT_EQ(lang.GetMessage("k", "a/nb"), "a\r\nb");
    }
    QLabel label("Password:");
    label.setObjectName("lbPassword");
    lang.Translate(&label);
    EXPECT_EQ(label.text(), "Password:");
}

TEST_F(LangFiles, LanguageFileFoundWithoutRegardToCase)
{
    Write("Lang/German.xml", German);
    TLang lang(Folder());
    // GERMAN finds German.xml, and Language() keeps the spelling that was passed in.
    lang.SetLanguage("GERMAN");
    EXPECT_EQ(lang.Language(), "GERMAN");
    EXPECT_FALSE(lang.English);
    ASSERT_TRUE(lang.IsLanguageLoaded());
    EXPECT_EQ(lang.Encoding, "");
    // With no encoding declared, Encoding stays empty and Charset() is 1, the same number
    // EncodingToCharset gives for an empty name.
    EXPECT_EQ(lang.Charset(), 1);

    const struct {
        const char* key;
        const char* def;
        QString expected;
    } cases[] = {
        {"btnOK", "OK", "Fine"},
        {"BTNOK", "OK", "Fine"},
        {"&OK", "", "Gut"}, // accelerator ampersands count on neither side
        {"OK", "", "Gut"},
        {"Lines", "", "Line1\r\nLine2\r\nLine3"},
        {"Second", "", "from the second list"},
        {"Missing", "Default", "Default"},
        {"Missing too", "", "Missing too"},
    };
    // The second round repeats every lookup after the first may have cached it; a key in the
    // second Messages list is found as well.
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(lang.GetMessageW(c.key, c.def), c.expected) << c.key << " round " << round;
}

TEST_F(LangFiles, SelectingTheSameLanguageKeepsTheCacheAndAMissingOneSelectsEnglish)
{
    Write("Lang/German.xml", German);
    TLang lang(Folder());
    lang.SetLanguage("German");
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "Fine");
    // Rewriting the file has no effect while German stays selected, because selecting the current
    // language again does not reload it.
    Write("Lang/German.xml", "<Messages><Item Name=\"btnOK\" value=\"Changed\" /></Messages>");
    lang.SetLanguage("German");
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "Fine");

    // A missing language falls back to English; with no English file either, lookups return the
    // defaults.
    lang.SetLanguage("Klingon"); // no file, and no English file either
    EXPECT_EQ(lang.Language(), "English");
    EXPECT_TRUE(lang.English);
    EXPECT_FALSE(lang.IsLanguageLoaded());
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "OK");

    Write("Lang/ENGLISH.XML", "<Messages><Item Name=\"btnOK\" value=\"Okay\" /></Messages>");
    // German is selected again after another language, so the rewritten file is read now.
    lang.SetLanguage("German");
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "Changed");
    lang.SetLanguage("Klingon");
    EXPECT_EQ(lang.Language(), "English");
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "Okay");

    // Only files inside the language folder are languages.
    Write("Outside.xml", "<Messages><Item Name=\"btnOK\" value=\"outside\" /></Messages>");
    // A name that leads out of the Lang folder is treated as missing and falls back to English.
    lang.SetLanguage("../Outside");
    EXPECT_EQ(lang.Language(), "English");
    EXPECT_EQ(lang.GetMessageW("btnOK", "OK"), "Okay");
}

TEST_F(LangFiles, TextsDecodedFromTheDeclaredCharset)
{
    // The value bytes are in the encoding named by the XML declaration; the expected strings are
    // the same text as UTF-8, so the decoding must follow that declaration.
    Write("Lang/russian.XML",
          "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
          "<Messages><Item Name=\"Hello\" value=\"\xcf\xf0\xe8\xe2\xe5\xf2/n!\" /></Messages>\r\n"
          "<Forms><Form Name=\"Main\"><Control Name=\"lbHello\" text=\"\xcf\xf0\xe8\xe2\xe5\xf2\" />"
          "</Form></Forms>\r\n");
    TLang lang(Folder());
    lang.SetLanguage("Russian");
    EXPECT_EQ(lang.Encoding, "windows-1251");
    // Charset() follows Encoding through the same mapping that EncodingToCharset tests.
    EXPECT_EQ(lang.Charset(), 204);
    for (int round = 0; round < 2; ++round)
        EXPECT_EQ(lang.GetMessageW("hello", "Hello"),
                  U("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\r\n!"));

    QWidget main;
    main.setObjectName("Main");
    auto* label = new QLabel("Hello", &main);
    label->setObjectName("lbHello");
    // The form is found by the top widget's object name, Main, and lbHello takes the text
    // attribute.
    lang.Translate(&main);
    EXPECT_EQ(label->text(), U("\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"));
}

TEST_F(LangFiles, PlainRequestsNeverSeeAnotherCallersMiss)
{
    Write("Lang/German.xml", German);
    TLang lang(Folder());
    lang.SetLanguage("German");
    // A miss remembered from GetMessageW's default must not leak into a later GetMessage call with
    // its own default; an empty default gives the key itself.
    EXPECT_EQ(lang.GetMessageW("Absent", "first default"), "first default");
    EXPECT_EQ(lang.GetMessage("Absent", "own default"), "own default");
    EXPECT_EQ(lang.GetMessage("Absent", ""), "Absent");
    // GetMessage expands line breaks in texts that are found too.
    EXPECT_EQ(lang.GetMessage("Lines", "x"), "Line1\r\nLine2\r\nLine3");
}

TEST_F(LangFiles, TranslateFormsControlsFramesAndCommonTexts)
{
    Write("Lang/Deutsch.xml",
          "<Common>\r\n"
          "  <Item Name=\"Password\" value=\"Kennwort\" />\r\n"
          "  <Item Name=\"Name\" value=\"NAME FROM COMMON\" />\r\n"
          "</Common>\r\n"
          "<Forms>\r\n"
          "  <Form Name=\"Base\" Source=\"LoginForm\">\r\n" // leads back to the form: must end
          "    <Control Name=\"lbUser\" text=\"Benutzer\" />\r\n"
          "    <Control Name=\"bnOK\" text=\"from base\" />\r\n"
          "  </Form>\r\n"
          "  <Form Name=\"LoginForm\" Source=\"Base\" Caption=\"Anmeldung\">\r\n"
          "    <Control Name=\"bnOK\" text=\"&amp;Gut\" toolTip=\"Jetzt/nanmelden\" objectName=\"hacked\" "
          "styleSheet=\"color: red\" />\r\n"
          "    <Control Name=\"lbName\" text=\"NOT FOR THE FRAME\" />\r\n"
          "    <Control Name=\"acHelp\" text=\"Hilfe\" />\r\n"
          "    <Control "
          "Name=\"cbMode\"><Line>Schnell</Line><Line>Langsam</Line><Line>Extra</Line></Control>\r\n"
          "    <Control text=\"NAMELESS\" />\r\n"
          "  </Form>\r\n"
          "  <Form Name=\"TestFrame\">\r\n"
          "    <Control Name=\"lbName\" text=\"Name im Rahmen\" />\r\n"
          "  </Form>\r\n"
          "</Forms>\r\n");
    TLang lang(Folder());
    lang.SetLanguage("deutsch");
    // LangXML is loaded although IsLanguageLoaded is false, since the file has Common and Forms
    // but no Messages list.
    ASSERT_NE(lang.LangXML, nullptr);
    EXPECT_FALSE(lang.IsLanguageLoaded()); // no Messages

    QWidget form;
    form.setObjectName("LoginForm");
    form.setWindowTitle("Login");
    auto* password = new QLabel("Password:", &form);
    password->setObjectName("lbPassword");
    auto* nameless = new QLabel("Password", &form);
    auto* user = new QLabel("User", &form);
    user->setObjectName("lbUser");
    auto* ok = new QPushButton("&OK", &form);
    ok->setObjectName("bnOK");
    auto* mode = new QComboBox(&form);
    mode->setObjectName("cbMode");
    mode->addItems({"Fast", "Slow"});
    auto* help = new QAction("Help", &form);
    help->setObjectName("acHelp");
    auto* frame = new TTestFrame(&form); // nameless: found as its class name without the "T"
    auto* frameName = new QLabel("Name:", frame);
    frameName->setObjectName("lbName");

    lang.Translate(&form);
    EXPECT_EQ(form.windowTitle(), "Anmeldung");
    // lbPassword has no Control entry, so its text is matched against Common with the trailing
    // colon set aside and then put back.
    EXPECT_EQ(password->text(), "Kennwort:");
    // A label without an object name is still translated from Common.
    EXPECT_EQ(nameless->text(), "Kennwort");
    // lbUser appears only in Base, which is reached through LoginForm's Source attribute.
    EXPECT_EQ(user->text(), "Benutzer");
    // LoginForm's own bnOK entry wins over Base's, and the entity decodes to the accelerator
    // ampersand.
    EXPECT_EQ(ok->text(), "&Gut");
    EXPECT_EQ(ok->toolTip(), "Jetzt\r\nanmelden");
    // The objectName and styleSheet attributes in the file are not applied.
    EXPECT_EQ(ok->objectName(), "bnOK");
    EXPECT_EQ(ok->styleSheet(), "");
    // The combo box keeps its item count: the third Line has no item to replace, and none is
    // added.
    EXPECT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->itemText(0), "Schnell");
    EXPECT_EQ(mode->itemText(1), "Langsam");
    EXPECT_EQ(help->text(), "Hilfe");
    // The frame's label takes the TestFrame form's text, not LoginForm's lbName entry.
    EXPECT_EQ(frameName->text(), "Name im Rahmen");

    // A component without a Control of its own, and no Common text for it, keeps its text.
    QLabel other("Other:");
    other.setObjectName("lbOther");
    lang.TranslateCmp(&other, nullptr);
    EXPECT_EQ(other.text(), "Other:");
}

TEST(xLang2009, Helpers)
{
    // Both /n and backslash-n become CR LF; in //n only the last two characters form the break, so
    // one slash is left.
    EXPECT_EQ(ExpandLineBreaks("a/nb\\nc//n"), "a\r\nb\r\nc/\r\n");
    const struct {
        const char* name;
        int charset;
    } cases[] = {{"Windows-1251", 204}, {"", 1},      {"WINDOWS-1252", 0},
                 {"windows-950", 136},  {"utf-8", 1}, {"windows-1251 ", 1}};
    // Names match without regard to case but otherwise exactly: a trailing space gives 1, like the
    // empty and unknown names.
    for (const auto& c : cases)
        EXPECT_EQ(EncodingToCharset(c.name), c.charset) << c.name;
}

#include "test_xLang2009.moc"
