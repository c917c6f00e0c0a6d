/*
 * Text, path, shell and folder helpers over Qt and POSIX calls. Delimiters from a 256-bit
 * character set split a string into words, and WordStart gives the 1-based position where the Nth
 * word begins. GetWord and RemoveWord build on WordStart, while CountWords counts the same runs in
 * one pass. Case comparisons fold only ASCII A-Z. ShellOpenFile resolves a file or URL and hands
 * it to a replaceable hook or to the desktop; it raises EOSError when the target is not found, is
 * malformed or is refused. The folder functions map to XDG and QStandardPaths locations.
 */
#include "xUtils.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool InSet(QChar C, const TSysCharSet& Set)
{
    // A character at or above 256 is never in a set: it always counts as a word character and is
    // never trimmed.
    const char16_t u = C.unicode();
    return u < 256 && Set.test(u);
}

bool IsPathSeparator(QChar C)
{
    return C == u'/' || C == u'\\';
}

} // namespace

TSysCharSet MakeCharSet(std::string_view Chars)
{
    TSysCharSet set;
    for (char c : Chars)
        set.set(static_cast<unsigned char>(c));
    return set;
}

// ---- Text --------------------------------------------------------------------------------------------

int WordStart(const QString& S, int N, const TSysCharSet& WordDelims)
{
    // Leading delimiters are skipped, and each later run of delimiters opens the next word.
    // Example: S = "  ab cd" with space delimiters and N = 2. i skips to 2 and walks "ab" to 4.
    // The space raises count to 2 and i to 5, so the result is 6. Any N below 2 gives the first
    // word's start.
    const qsizetype n = S.size();
    qsizetype i = 0;
    while (i < n && InSet(S.at(i), WordDelims))
        ++i;
    int count = 1;
    while (count < N && i < n) {
        if (!InSet(S.at(i), WordDelims)) {
            ++i;
        } else {
            ++count;
            while (i < n && InSet(S.at(i), WordDelims))
                ++i;
        }
    }
    // When the words run out, i equals n, so asking past the last word gives 0.
    return i < n ? int(i + 1) : 0;
}

QString GetWord(const QString& S, int N, const TSysCharSet& WordDelims)
{
    if (N < 1)
        return QString();
    const int start = WordStart(S, N, WordDelims);
    if (start == 0)
        return QString();
    const int next = WordStart(S, N + 1, WordDelims);
    // The piece runs up to the next word's start and so carries the delimiters between the words;
    // trimming removes them. For the last word the piece runs to the end.
    const QString piece = next == 0 ? S.mid(start - 1) : S.mid(start - 1, next - start);
    return TrimCharSet(piece, WordDelims);
}

void RemoveWord(QString& S, int N, const TSysCharSet& WordDelims)
{
    if (N < 1)
        return;
    const int start = WordStart(S, N, WordDelims);
    if (start == 0)
        return;
    const int next = WordStart(S, N + 1, WordDelims);
    // Removal up to the next word's start takes the delimiters after the word too. Removing the
    // last word keeps the delimiters before it: "ab cd" with N = 2 becomes "ab ".
    if (next == 0)
        S.truncate(start - 1);
    else
        S.remove(start - 1, next - start);
}

int CountWords(const QString& S, const TSysCharSet& WordDelims)
{
    // The number of maximal runs of non-delimiters: the same count that probing WordStart with
    // N = 1, 2, ... gives, in one pass.
    int count = 0;
    bool inWord = false;
    for (QChar c : S) {
        const bool delim = InSet(c, WordDelims);
        if (!delim && !inWord)
            ++count;
        inWord = !delim;
    }
    return count;
}

QString ReplaceText(const QString& S, const QString& Pattern, const QString& Replacement)
{
    if (Pattern.isEmpty())
        return S; // QString::replace would insert the replacement between every character
    QString result = S;
    return result.replace(Pattern, Replacement, Qt::CaseSensitive);
}

namespace {

bool IsLineBreak(QChar C)
{
    switch (C.unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x0085:
    case QChar::LineSeparator:
    case QChar::ParagraphSeparator:
        return true;
    default:
        return false;
    }
}

} // namespace

QString OneLineText(const QString& Text)
{
    QString line;
    line.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text.at(i);
        if (IsLineBreak(c)) {
            // Each line break becomes one marker character, and a CR LF pair becomes one marker
            // too, so "a\r\nb" gives three characters.
            line += QChar(0x21B5);
            if (c == u'\r' && i + 1 < Text.size() && Text.at(i + 1) == u'\n')
                ++i;
        } else {
            line += c;
        }
    }
    return line;
}

QString LiteralCaption(const QString& Text)
{
    // Doubling & keeps Qt from reading the next character as a mnemonic, so the text shows
    // literally.
    return OneLineText(Text).replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool EqualText(const QString& A, const QString& B)
{
    if (A.size() != B.size())
        return false;
    // Only A-Z are folded, by the ASCII gap of 32, so "É" and "é" differ and the result is the
    // same in every locale.
    auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (qsizetype i = 0; i < A.size(); ++i)
        if (fold(A.at(i).unicode()) != fold(B.at(i).unicode()))
            return false;
    return true;
}

bool TextInArray(const QString& S, const QStringList& List)
{
    for (const QString& item : List)
        if (EqualText(S, item))
            return true;
    return false;
}

QString TrimCharSet(const QString& S, const TSysCharSet& Chars)
{
    qsizetype first = 0;
    qsizetype last = S.size();
    while (first < last && InSet(S.at(first), Chars))
        ++first;
    while (last > first && InSet(S.at(last - 1), Chars))
        --last;
    return S.mid(first, last - first);
}

QString TrimRightCharSet(const QString& S, const TSysCharSet& Chars)
{
    qsizetype last = S.size();
    while (last > 0 && InSet(S.at(last - 1), Chars))
        --last;
    return S.left(last);
}

// ---- Paths -------------------------------------------------------------------------------------------

QString GetExeFolder()
{
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink adds no terminator and truncates silently, so a result that fills the whole
        // buffer is treated as possibly cut. A 4096-byte result doubles the buffer to 8192 and
        // retries.
        const ssize_t len = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (len < 0)
            return QString();
        if (size_t(len) < buffer.size()) {
            const QString path = QFile::decodeName(QByteArray(buffer.data(), qsizetype(len)));
            // The trailing slash is kept.
            return path.left(path.lastIndexOf(u'/') + 1);
        }
        buffer.resize(buffer.size() * 2); // the name may have been cut: try again with more room
    }
}

QString LowerFileExt(const QString& FileName)
{
    const qsizetype sep = std::max(FileName.lastIndexOf(u'/'), FileName.lastIndexOf(u'\\'));
    const qsizetype dot = FileName.lastIndexOf(u'.');
    // A dot before the last separator belongs to a folder, so "dir.v2/readme" has no extension,
    // while "a/B.TXT" gives "txt".
    if (dot <= sep)
        return QString();
    return FileName.mid(dot + 1).toLower();
}

QString AddPathSeparator(const QString& Path)
{
    if (Path.isEmpty() || IsPathSeparator(Path.back()))
        return Path;
    // The separator style follows the path: a path containing '/' gets '/', any other gets a
    // backslash. So "C:\Data" gets a backslash and "/tmp" a slash.
    return Path + (Path.contains(u'/') ? u'/' : u'\\');
}

QString RemovePathSeparator(const QString& Path)
{
    // A one-character path keeps its separator, so "/" stays the root.
    if (Path.size() < 2 || !IsPathSeparator(Path.back()))
        return Path;
    return Path.left(Path.size() - 1);
}

QString ExtractFolderPart(const QString& Path)
{
    const qsizetype sep = std::max(Path.lastIndexOf(u'/'), Path.lastIndexOf(u'\\'));
    // With no separator, sep is -1 and the result is empty.
    return Path.left(sep + 1);
}

// ---- Shell and folders -------------------------------------------------------------------------------

namespace {

QString OSErrorText(int ErrorCode)
{
    if (ErrorCode == 0)
        return QStringLiteral("A call to an OS function failed");
    return QStringLiteral("System Error.  Code: %1.\n%2")
        .arg(QString::number(ErrorCode), qt_error_string(ErrorCode));
}

TShellOpenHook& ShellOpenHook()
{
    static TShellOpenHook hook;
    return hook;
}

bool HasUrlScheme(const QString& S)
{
    // Two or more scheme characters, so that nothing resembling a drive letter is taken for a scheme.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.\\-]+:"));
    return scheme.match(S).hasMatch();
}

} // namespace

EOSError::EOSError(int ErrorCode) : Exception(OSErrorText(ErrorCode)), FErrorCode(ErrorCode) {}

EOSError::EOSError(int ErrorCode, const QString& Message) : Exception(Message), FErrorCode(ErrorCode) {}

namespace {

// The desktop gave no reason (its opener only says no): what could not be started, with the address the
// user can copy.
QString RefusedText(const QUrl& Url)
{
    // The address on a line of its own, with nothing after it, so that it can be copied as it is.
    const QString why =
        QStringLiteral("The desktop has no program set up for it, or the program could not be started.");
    const QString scheme = Url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https")
        return QStringLiteral("No web browser could be started to open this address:\n%1\n\n%2")
            .arg(Url.toString(QUrl::FullyEncoded), why);
    if (scheme == u"mailto")
        return QStringLiteral("No mail program could be started to write to this address:\n%1\n\n%2")
            .arg(Url.path(), why);
    if (Url.isLocalFile())
        return QStringLiteral("No program could be started to open this file:\n%1\n\n%2")
            .arg(QDir::toNativeSeparators(Url.toLocalFile()), why);
    return QStringLiteral("No program could be started to open this address:\n%1\n\n%2")
        .arg(Url.toString(QUrl::FullyEncoded), why);
}

} // namespace

TShellOpenHook SetShellOpenHook(TShellOpenHook Hook)
{
    TShellOpenHook previous = std::move(ShellOpenHook());
    ShellOpenHook() = std::move(Hook);
    // The previous hook is returned, and passing it back here restores it.
    return previous;
}

int ShellOpenFile(const QString& FileName, const QString& Params, const QString& Folder, int ShowCmd)
{
    Q_UNUSED(Params);
    Q_UNUSED(ShowCmd);
    QUrl url;
    // A relative FileName is joined to Folder. An absolute one, or an empty Folder, leaves it as
    // given.
    const QString local = Folder.isEmpty() || FileName.isEmpty() || QDir::isAbsolutePath(FileName)
                              ? FileName
                              : QDir(Folder).filePath(FileName);
    const QFileInfo info(local);
    // An existing local path opens as a file URL. Only a name that does not exist is tried as a
    // URL, and anything else raises ENOENT.
    if (!local.isEmpty() && info.exists()) {
        url = QUrl::fromLocalFile(info.absoluteFilePath());
    } else if (HasUrlScheme(FileName)) {
        // StrictMode rejects a malformed address instead of correcting it. A file: URL must also
        // name an existing file.
        url = QUrl(FileName, QUrl::StrictMode);
        if (!url.isValid())
            throw EOSError(EINVAL);
        if (url.isLocalFile() && !QFileInfo::exists(url.toLocalFile()))
            throw EOSError(ENOENT);
    } else {
        throw EOSError(ENOENT);
    }
    const TShellOpenHook& hook = ShellOpenHook();
    // When a hook is set, QDesktopServices is not called at all.
    const bool opened = hook ? hook(url) : QDesktopServices::openUrl(url);
    if (!opened)
        throw EOSError(0, RefusedText(url));
    return ShellOpenSuccess;
}

QString ResolveShellLink(const QString& FileName)
{
    const QFileInfo info(FileName);
    // Only a symbolic link resolves; any other file, or a missing one, gives an empty string.
    return info.isSymLink() ? info.symLinkTarget() : QString();
}

QString GetTempFolder()
{
    return AddPathSeparator(QDir::tempPath());
}

namespace {

// The user's configuration folder by the XDG rule: $XDG_CONFIG_HOME when it is an absolute path, otherwise
// (unset, empty, or relative, which would depend on the folder the program was started in) ~/.config.
QString ConfigFolder()
{
    const QString home = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (!home.isEmpty() && !QDir::isAbsolutePath(home))
        return QDir::homePath() + QStringLiteral("/.config");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

} // namespace

QString GetAppDataFolder()
{
    // Not required to exist yet: the caller creates its data folder (and the parents) itself. Falling back
    // to the shared temporary folder only because ~/.config is missing would expose the user's data.
    const QString path = ConfigFolder();
    return path.isEmpty() ? GetTempFolder() : path;
}

bool GetSpecialFolder(int CSIDL, QString& Path)
{
    Path.clear();
    QStandardPaths::StandardLocation location;
    switch (CSIDL) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        location = QStandardPaths::DesktopLocation;
        break;
    case CSIDL_PERSONAL:
        location = QStandardPaths::DocumentsLocation;
        break;
    case CSIDL_APPDATA:
        location = QStandardPaths::GenericConfigLocation;
        break;
    default:
        return false;
    }
    // The app-data folder goes through ConfigFolder, so it follows the same XDG rule as
    // GetAppDataFolder.
    const QString path = CSIDL == CSIDL_APPDATA ? ConfigFolder() : QStandardPaths::writableLocation(location);
    // Unlike GetAppDataFolder, this requires the folder to exist already. On failure Path stays
    // empty.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    Path = path;
    return true;
}

bool IsFolderReadOnly(const QString& Folder)
{
    // An empty folder means the current directory, as a relative probe name does.
    QString prefix = Folder;
    if (!prefix.isEmpty()) {
        // A trailing backslash is swapped for '/', so "data\" and "data/" both become "data/".
        if (prefix.back() == u'\\')
            prefix.chop(1);
        if (prefix.isEmpty() || prefix.back() != u'/')
            prefix += u'/';
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The probe name carries a monotonic millisecond count, such as ".Tmp$$$123456789". A clash
    // with an existing name is handled by the retry loop.
    const QString stem = prefix + QStringLiteral(".Tmp$$$") +
                         QString::number(qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000);

    // O_EXCL: an existing file of the same name is never opened, let alone replaced; try another name.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = attempt == 0 ? stem : stem + u'-' + QString::number(attempt);
        const QByteArray encoded = QFile::encodeName(name);
        // O_NOFOLLOW keeps a symbolic link at that name from being followed, and mode 0600 keeps
        // the probe private while it exists.
        const int fd =
            ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            // Any failure other than an existing name, such as no permission, a read-only file
            // system or a missing folder, counts as read-only.
            return true;
        }
        const char byte = 0;
        bool failed = ::write(fd, &byte, 1) != 1;
        // A failed write or close also counts as read-only, since a full disk may show only at
        // close. The probe is removed either way.
        failed = ::close(fd) != 0 || failed;
        ::unlink(encoded.constData());
        return failed;
    }
    // Sixteen taken names in a row also answer true.
    return true;
}
