/*
 * Tests the string, path, folder and desktop helpers of xUtils. Word functions count words from 1
 * over runs of delimiter characters, path functions accept both kinds of slash, and folder lookups
 * read environment variables that the tests set through EnvGuard objects. Desktop opening goes
 * through a replaceable hook: HookGuard installs one that records each URL and gives a fixed
 * answer. ShellOpenFile then runs without starting any program, and the tests check what it would
 * have opened and which errors it raises.
 */
#include "FoundationTestSupport.h"
#include "xUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <unistd.h>

namespace {

// Replaces the desktop hook for the scope, recording every URL handed over.
class HookGuard {
public:
    // The lambda captures this, so the guard must stay in place while installed; the hook returned
    // by SetShellOpenHook is put back by the destructor, so nested guards unwind in order.
    explicit HookGuard(bool result = true)
    {
        FPrevious = SetShellOpenHook([this, result](const QUrl& url) {
            Urls.append(url);
            return result;
        });
    }
    ~HookGuard() { SetShellOpenHook(std::move(FPrevious)); }
    QList<QUrl> Urls;

private:
    TShellOpenHook FPrevious;
};

QStringList Entries(const QString& dir)
{
    // Lists every entry, hidden and system ones included, but not . and .., so any leftover file
    // would show up.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(xUtils, Words)
{
    const TSysCharSet commaSemiBlank = MakeCharSet(",; ");
    const TSysCharSet semi = MakeCharSet(";");
    const TSysCharSet backslash = MakeCharSet("\\");
    TSysCharSet all;
    all.set();
    struct Case {
        QString text;
        const TSysCharSet* delims;
        int count;
        QStringList words; // words 1..count, then one beyond
        QList<int> starts; // WordStart for the same numbers
    } cases[] = {
        {"a, b;;c", &commaSemiBlank, 3, {"a", "b", "c", ""}, {1, 4, 7, 0}},
        {";;", &semi, 0, {""}, {0}},
        {"", &semi, 0, {""}, {0}},
        {"\\\\Desktop\\\\\\Main\\", &backslash, 2, {"Desktop", "Main", ""}, {3, 13, 0}},
        // A character above 255 is never a delimiter, even when the set holds every 8-bit code.
        {QStringLiteral(u"\u00e9\u0100\u00e9"), &all, 1, {QStringLiteral(u"\u0100"), ""}, {2, 0}},
    };
    // WordStart counts from 1: in "a, b;;c" the words begin at characters 1, 4 and 7. One number
    // past the last word gives an empty word and a start of 0.
    for (const Case& c : cases) {
        EXPECT_EQ(CountWords(c.text, *c.delims), c.count) << c.text.toStdString();
        for (int n = 1; n <= c.words.size(); ++n) {
            EXPECT_EQ(GetWord(c.text, n, *c.delims), c.words[n - 1]) << c.text.toStdString() << " #" << n;
            EXPECT_EQ(WordStart(c.text, n, *c.delims), c.starts[n - 1]) << c.text.toStdString() << " #" << n;
        }
    }
    // N below 1: no word, but WordStart treats it as 1.
    EXPECT_EQ(GetWord("a b", 0, commaSemiBlank), "");
    EXPECT_EQ(GetWord("a b", -3, commaSemiBlank), "");
    // The leading blank is skipped, so word 1 of " a b" starts at 2.
    EXPECT_EQ(WordStart(" a b", 0, commaSemiBlank), 2);
}

TEST(xUtils, RemoveWordAndTrim)
{
    const TSysCharSet dot = MakeCharSet(".");
    struct Case {
        QString text;
        int n;
        QString expected;
    } cases[] = {
        {"1.0.1.4", 4, "1.0.1."}, {"1.0.1.", 3, "1.0."}, {"a.b.c", 2, "a.c"},    {"..a..b", 1, "..b"},
        {"a.b.c", 4, "a.b.c"},    {"a.b.c", 0, "a.b.c"}, {"a.b.c", -1, "a.b.c"}, {"", 1, ""},
    };
    for (const Case& c : cases) {
        QString s = c.text;
        RemoveWord(s, c.n, dot);
        EXPECT_EQ(s, c.expected) << c.text.toStdString() << " #" << c.n;
    }
    // TrimCharSet strips characters of the set from both ends and TrimRightCharSet only from the
    // right; a text made only of them becomes empty.
    EXPECT_EQ(TrimCharSet("1.0.", dot), "1.0");
    EXPECT_EQ(TrimCharSet("..a.b..", dot), "a.b");
    EXPECT_EQ(TrimCharSet("...", dot), "");
    EXPECT_EQ(TrimRightCharSet("..a.b..", dot), "..a.b");
    EXPECT_EQ(TrimRightCharSet("..", dot), "");
}

TEST(xUtils, ReplaceAndCompare)
{
    // Replacement runs left to right without overlap, so "aaa" gives "ba". An empty search text or
    // a case mismatch leaves the text alone.
    EXPECT_EQ(ReplaceText("aaa", "aa", "b"), "ba");
    EXPECT_EQ(ReplaceText("a,b;c", ",", "\r"), "a\rb;c");
    EXPECT_EQ(ReplaceText("abc", "", "x"), "abc");
    EXPECT_EQ(ReplaceText("abc", "B", "x"), "abc");
    // Only the exact pattern /n is replaced; backslash-n stays.
    EXPECT_EQ(ReplaceText("line/nnext\\nlast", "/n", "\r\n"), "line\r\nnext\\nlast");

    EXPECT_TRUE(EqualText("TRUE", "true"));
    EXPECT_TRUE(EqualText("", ""));
    EXPECT_FALSE(EqualText(QStringLiteral(u"\u00c4"), QStringLiteral(u"\u00e4"))); // only A-Z fold
    EXPECT_FALSE(EqualText("ab", "abc"));
    EXPECT_FALSE(EqualText("[", "{")); // '[' is not 'Z' + 1 folded
    // TextInArray matches case-insensitively, and an empty list never matches.
    EXPECT_TRUE(TextInArray("Yes", {"no", "YES"}));
    EXPECT_FALSE(TextInArray("Yes", {}));
}

// A text for one line marks each line break a script comment would escape, one mark for CR LF, and keeps
// every other character; a caption doubles "&" besides.
TEST(xUtils, OneLineTextMarksEveryLineBreak)
{
    // Each line break is replaced by this one character.
    const QString a(QChar(0x21B5));
    const struct {
        QString Text, Line;
    } cases[] = {
        {"plain", "plain"},
        {"a\nb", "a" + a + "b"},
        {"a\r\nb", "a" + a + "b"},
        {"a\n\rb", "a" + a + a + "b"},
        {"a\rb", "a" + a + "b"},
        {"a\vb", "a" + a + "b"},
        {"ff\fx", "ff" + a + "x"},
        {QStringLiteral(u"a\u0085b"), "a" + a + "b"},
        {QStringLiteral(u"a\u2028b\u2029"), "a" + a + "b" + a},
        {"\t tab & <b>", "\t tab & <b>"},
    };
    // LF CR counts as two breaks but CR LF as one; tab, ampersand and angle brackets pass through
    // unchanged.
    for (const auto& c : cases) {
        EXPECT_EQ(OneLineText(c.Text), c.Line) << c.Text.toStdString();
        // LiteralCaption gives the same text with each & doubled, so a Qt label shows it rather
        // than taking it as an accelerator.
        EXPECT_EQ(LiteralCaption(c.Text), QString(c.Line).replace("&", "&&")) << c.Text.toStdString();
    }
}

TEST(xUtils, PathText)
{
    struct Case {
        QString in, add, remove, folder, ext;
    } cases[] = {
        {"", "", "", "", ""},
        {"a/b", "a/b/", "a/b", "a/", ""},
        {"a\\b", "a\\b\\", "a\\b", "a\\", ""},
        {"a\\b\\", "a\\b\\", "a\\b", "a\\b\\", ""},
        {"/tmp", "/tmp/", "/tmp", "/", ""},
        {"/", "/", "/", "/", ""},
        {"\\", "\\", "\\", "\\", ""},
        {"ab/", "ab/", "ab", "ab/", ""},
        {"a//", "a//", "a/", "a//", ""},
        {"desktop", "desktop\\", "desktop", "", ""}, // a settings key prefix
        {"C", "C\\", "C", "", ""},                   // no drive letters here
        {"C:\\", "C:\\", "C:", "C:\\", ""},
        {"C:\\a/b.txt", "C:\\a/b.txt/", "C:\\a/b.txt", "C:\\a/", "txt"},
        {"Report.LNK", "Report.LNK\\", "Report.LNK", "", "lnk"},
        {"/a.d/file", "/a.d/file/", "/a.d/file", "/a.d/", ""},
        {"dir.x\\file", "dir.x\\file\\", "dir.x\\file", "dir.x\\", ""},
        {"a/b.tar.GZ", "a/b.tar.GZ/", "a/b.tar.GZ", "a/", "gz"},
    };
    for (const Case& c : cases) {
        const std::string in = c.in.toStdString();
        // The separator appended matches the last one in the text, with a backslash when there is
        // none ("a/b" gets "/", "desktop" gets "\"); a text that already ends in one, or is empty,
        // is unchanged.
        EXPECT_EQ(AddPathSeparator(c.in), c.add) << in;
        // One trailing separator is removed ("a//" becomes "a/"), but a lone "/" or "\" is kept as
        // the root.
        EXPECT_EQ(RemovePathSeparator(c.in), c.remove) << in;
        // Everything up to and including the last separator of either kind; empty when there is
        // none.
        EXPECT_EQ(ExtractFolderPart(c.in), c.folder) << in;
        // The lowercased text after the last dot, and only when that dot comes after the last
        // separator, so "/a.d/file" has no extension.
        EXPECT_EQ(LowerFileExt(c.in), c.ext) << in;
    }
}

TEST(xUtils, ProgramAndStandardFolders)
{
    // The application folder with a slash appended.
    EXPECT_EQ(GetExeFolder(), QCoreApplication::applicationDirPath() + u'/');

    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    {
        EnvGuard tmpdir("TMPDIR", tmp.path());
        // The temp folder follows TMPDIR and ends in a slash.
        EXPECT_EQ(GetTempFolder(), tmp.path() + u'/');
    }

    const QString config = tmp.filePath("config");
    const QString docs = tmp.filePath("docs");
    ASSERT_TRUE(QDir().mkpath(config));
    EnvGuard xdg("XDG_CONFIG_HOME", config);
    // Primed with a stale value to show that GetSpecialFolder overwrites its output.
    QString path = "stale";
    EXPECT_EQ(GetAppDataFolder(), config);
    EXPECT_TRUE(GetSpecialFolder(CSIDL_APPDATA, path));
    EXPECT_EQ(path, config);

    // Documents come from the user-dirs file; a folder that does not exist is not reported.
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(docs) + "\"\n");
    dirs.close();
    path = "stale";
    // Failing, it also empties the output.
    EXPECT_FALSE(GetSpecialFolder(CSIDL_PERSONAL, path));
    EXPECT_EQ(path, "");
    ASSERT_TRUE(QDir().mkpath(docs));
    EXPECT_TRUE(GetSpecialFolder(CSIDL_PERSONAL, path));
    EXPECT_EQ(path, docs);

    path = "stale";
    // An unknown folder id is refused and clears the output as well.
    EXPECT_FALSE(GetSpecialFolder(99, path));
    EXPECT_EQ(path, "");

    // The settings folder need not exist yet: its user creates it rather than falling back to /tmp.
    EnvGuard missing("XDG_CONFIG_HOME", tmp.filePath("not-yet"));
    EXPECT_EQ(GetAppDataFolder(), tmp.filePath("not-yet"));
    // GetAppDataFolder reports the configured path even though it is missing, while
    // GetSpecialFolder returns false for it.
    EXPECT_FALSE(GetSpecialFolder(CSIDL_APPDATA, path));
}

// A relative XDG_CONFIG_HOME counts as unset, as the XDG rule says: the settings do not move with the
// folder the program is started in.
TEST(xUtils, ARelativeConfigHomeIsIgnored)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(home.filePath(".config")));
    EnvGuard homeGuard("HOME", home.path());
    for (const char* relative : {"config", "./config", "../elsewhere/config"}) {
        EnvGuard xdg("XDG_CONFIG_HOME", QString::fromLatin1(relative));
        // Every relative form falls back to HOME/.config, which was created above so that
        // GetSpecialFolder can report it.
        EXPECT_EQ(GetAppDataFolder(), home.filePath(".config")) << relative;
        QString path;
        EXPECT_TRUE(GetSpecialFolder(CSIDL_APPDATA, path)) << relative;
        EXPECT_EQ(path, home.filePath(".config")) << relative;
    }
    EnvGuard empty("XDG_CONFIG_HOME", QString());
    // An empty value falls back the same way.
    EXPECT_EQ(GetAppDataFolder(), home.filePath(".config"));
}

TEST(xUtils, ShellOpenFile)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString file = tmp.filePath("-help.txt"); // a leading dash must not become an option
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    {
        HookGuard hook;
        // A local file is handed over as a file URL built from its absolute path.
        EXPECT_EQ(ShellOpenFile(file, "", "", 5), ShellOpenSuccess);
        // A relative name is resolved against the third argument, giving the same URL as the
        // absolute path.
        EXPECT_EQ(ShellOpenFile("-help.txt", "", tmp.path(), 5), ShellOpenSuccess);
        EXPECT_EQ(ShellOpenFile(tmp.path(), "", "", 5), ShellOpenSuccess);
        EXPECT_EQ(ShellOpenFile("https://example.com/a?b=1", "", "", 5), ShellOpenSuccess);
        EXPECT_EQ(ShellOpenFile("mailto:support@example.com?subject=Kelvaro", "", "", 5), ShellOpenSuccess);
        ASSERT_EQ(hook.Urls.size(), 5);
        EXPECT_EQ(hook.Urls[0], QUrl::fromLocalFile(file));
        // The fully encoded URL begins with the scheme, so the dash no longer starts the text
        // handed over.
        EXPECT_EQ(hook.Urls[0].toString(QUrl::FullyEncoded).left(8), "file:///");
        EXPECT_EQ(hook.Urls[1], QUrl::fromLocalFile(file));
        EXPECT_EQ(hook.Urls[2], QUrl::fromLocalFile(tmp.path()));
        EXPECT_EQ(hook.Urls[3].toString(), "https://example.com/a?b=1");
        EXPECT_EQ(hook.Urls[4].scheme(), "mailto");
    }

    const QString missingFiles[] = {tmp.filePath("missing.chm"), "missing.chm", "",
                                    QUrl::fromLocalFile(tmp.filePath("gone")).toString()};
    // Missing files, a relative name with no folder, the empty name and a file URL to a missing
    // file all raise EOSError with ENOENT without reaching the hook.
    for (const QString& missing : missingFiles) {
        HookGuard hook;
        try {
            ShellOpenFile(missing, "", "", 5);
            ADD_FAILURE() << "no error for " << missing.toStdString();
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), ENOENT);
            // The message is the system-error text built from the errno and Qt's description of
            // it.
            EXPECT_EQ(e.Message(), QStringLiteral("System Error.  Code: %1.\n%2")
                                       .arg(QString::number(ENOENT), qt_error_string(ENOENT)));
        }
        EXPECT_TRUE(hook.Urls.isEmpty()) << missing.toStdString();
    }

    // A refusal says what could not be started and gives the address or file to open another way.
    HookGuard refusing(false);
    const QString why = "\n\nThe desktop has no program set up for it, or the program could not be started.";
    const struct {
        QString target, message;
    } refused[] = {
        {file, "No program could be started to open this file:\n" + file + why},
        {"https://example.com/a%20b?c=1",
         "No web browser could be started to open this address:\nhttps://example.com/a%20b?c=1" + why},
        {"mailto:support@example.com?subject=Kelvaro",
         "No mail program could be started to write to this address:\nsupport@example.com" + why},
        {"ftp://example.com/x",
         "No program could be started to open this address:\nftp://example.com/x" + why},
    };
    for (const auto& c : refused) {
        try {
            ShellOpenFile(c.target, "", "", 5);
            ADD_FAILURE() << "a refused request reported success: " << c.target.toStdString();
        } catch (const EOSError& e) {
            EXPECT_EQ(e.ErrorCode(), 0);
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Every refused target still reached the hook once.
    EXPECT_EQ(refusing.Urls.size(), 4);
}

TEST(xUtils, ResolveShellLink)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString target = tmp.filePath("target");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::symlink("target", QFile::encodeName(tmp.filePath("up.lnk")).constData()), 0);
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(tmp.filePath("dangling.lnk")).constData()), 0);

    // The relative link text is resolved against the link's own folder.
    EXPECT_EQ(ResolveShellLink(tmp.filePath("up.lnk")), target);
    // A dangling link still resolves to the path it names, which need not exist.
    EXPECT_EQ(ResolveShellLink(tmp.filePath("dangling.lnk")), tmp.filePath("nowhere"));
    // A path that is not a symlink, or that does not exist, gives the empty string.
    EXPECT_EQ(ResolveShellLink(target), "");
    EXPECT_EQ(ResolveShellLink(tmp.filePath("missing.lnk")), "");
}

TEST(xUtils, IsFolderReadOnly)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString plainFile = tmp.filePath("plain");
    QFile f(plainFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString writable = tmp.filePath("w");
    ASSERT_TRUE(QDir().mkpath(writable));

    struct Case {
        QString folder;
        bool readOnly;
    } cases[] = {
        {writable, false}, {writable + "/", false}, {writable + "\\", false}, {tmp.filePath("missing"), true},
        {plainFile, true}, // a regular file in place of the folder
    };
    // A trailing slash or backslash is accepted, and a missing folder or a regular file counts as
    // read-only. After each call both folders must hold just what they held before, so the check
    // must leave no file behind.
    for (const Case& c : cases) {
        EXPECT_EQ(IsFolderReadOnly(c.folder), c.readOnly) << c.folder.toStdString();
        EXPECT_TRUE(Entries(writable).isEmpty()) << c.folder.toStdString();
        EXPECT_EQ(Entries(tmp.path()), QStringList({"plain", "w"})) << c.folder.toStdString();
    }
}
