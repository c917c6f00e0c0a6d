#pragma once
// Free text, path, folder and shell helpers shared by the framework and the program.
//
// Text positions and word numbers count from 1. A character set holds 8-bit codes; a character above
// 255 never belongs to one. File paths use "/" on this platform; "\" is still recognised wherever a path
// may end with a separator, because the same helpers also build settings key paths ("desktop\Main").

#include "Exceptions.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <bitset>
#include <functional>
#include <string_view>

using TSysCharSet = std::bitset<256>;

// The set of the given 8-bit characters, e.g. MakeCharSet(", ;").
TSysCharSet MakeCharSet(std::string_view Chars);

// ---- Text --------------------------------------------------------------------------------------------

int WordStart(const QString& S, int N, const TSysCharSet& WordDelims);
QString GetWord(const QString& S, int N, const TSysCharSet& WordDelims);
void RemoveWord(QString& S, int N, const TSysCharSet& WordDelims);
int CountWords(const QString& S, const TSysCharSet& WordDelims);
QString ReplaceText(const QString& S, const QString& Pattern, const QString& Replacement);
bool EqualText(const QString& A, const QString& B);
bool TextInArray(const QString& S, const QStringList& List);
QString TrimCharSet(const QString& S, const TSysCharSet& Chars);
QString TrimRightCharSet(const QString& S, const TSysCharSet& Chars);

// Text for a place that has room for one line only (a tab clips a second line, a tree row shows the first
// one alone, a grid cell draws a break as nothing or as a missing glyph): each line break (CR LF, CR, LF,
// VT, FF, U+0085, U+2028, U+2029: the characters a script's comment line escapes) shows as the return arrow
// U+21B5 in its place, so a name stays whole and recognisable.
QString OneLineText(const QString& Text);
// The caption of a tab, an action or a button that reads Text as it stands: on one line (OneLineText), and
// with every "&" doubled, as such captions take "&" as the mark of a shortcut letter.
QString LiteralCaption(const QString& Text);

// ---- Paths -------------------------------------------------------------------------------------------

// The running program's folder with its trailing "/" (empty only when /proc/self/exe cannot be read).
QString GetExeFolder();
// The extension after the last "." of the last path component, lower-cased, without the dot.
QString LowerFileExt(const QString& FileName);
// Appends a separator unless the path is empty or already ends with "/" or "\": "/" when the path
// contains a "/", otherwise "\" (a settings key prefix). Every file path the program builds is absolute
// and therefore gets "/".
QString AddPathSeparator(const QString& Path);
// Removes one trailing "/" or "\" from a path of two or more characters ("/" itself stays).
QString RemovePathSeparator(const QString& Path);
// The path up to and including its last "/" or "\"; empty when it has neither.
QString ExtractFolderPart(const QString& Path);

// ---- Shell and folders -------------------------------------------------------------------------------

// An operating-system failure: the message is "System Error.  Code: N." and the system's text for N,
// or "A call to an OS function failed" when there is no code.
class EOSError : public Exception {
public:
    explicit EOSError(int ErrorCode);
    // A failure the system gives no code for, told in the caller's words.
    EOSError(int ErrorCode, const QString& Message);
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// What actually hands a URL to the desktop. The default is QDesktopServices::openUrl; tests install their
// own so that nothing is ever launched. Returns the previous hook; an empty hook restores the default.
using TShellOpenHook = std::function<bool(const QUrl& Url)>;
TShellOpenHook SetShellOpenHook(TShellOpenHook Hook);

// The value ShellOpenFile returns on success (callers test for a result above 32).
constexpr int ShellOpenSuccess = 33;

// Opens a file or folder (relative names are taken from Folder when it is given), a web address or a
// "mailto:" address with the desktop's default handler. Local paths are checked first and handed over as
// absolute file URLs, so nothing in the name can reach a command line. Params and ShowCmd have no meaning
// for the desktop handler and are not used. Raises EOSError when the file does not exist or the desktop
// refuses the request; the refusal names what could not be started and the address or file, so the user
// can open it another way.
int ShellOpenFile(const QString& FileName, const QString& Params, const QString& Folder, int ShowCmd);

// The target of a symbolic link (absolute, also when it dangles); empty when FileName is not a link.
QString ResolveShellLink(const QString& FileName);

// The temporary folder with a trailing "/".
QString GetTempFolder();
// The per-user settings folder ($XDG_CONFIG_HOME, normally ~/.config) without a trailing separator;
// GetTempFolder (with its separator) when there is none.
QString GetAppDataFolder();

// Special-folder numbers understood by GetSpecialFolder.
constexpr int CSIDL_DESKTOP = 0;
constexpr int CSIDL_PERSONAL = 5; // the user's documents
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_APPDATA = 26;

// True and the folder's path (no trailing separator) when the folder is known and exists; otherwise
// False and an empty path.
bool GetSpecialFolder(int CSIDL, QString& Path);

// True when a probe file cannot be created and written in the folder. The probe is created exclusively
// (an existing file is never touched) and removed again; nothing is left behind.
bool IsFolderReadOnly(const QString& Folder);
