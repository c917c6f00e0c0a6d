#include "dmProject.h"

#include "ClassMan.h"
#include "DBProducer.h"
#include "ResourceImages.h"
#include "XMLIni.h"
#include "cmWizard.h"
#include "dmHelp2.h"
#include "xUtils.h"
#include "xXML.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

TProjectData* ProjectData = nullptr;
IMessageBus* Bus = nullptr;

// The pictures are compiled into this static library, whose resource registration the linker drops
// unless something calls it; Q_INIT_RESOURCE must be used outside any namespace.
static void InitDBCoreResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(dbcore);
        return true;
    }();
    (void)done;
}

namespace {

void FillImageList(TPngImageList& List, const QString& Folder, std::initializer_list<const char*> Names)
{
    for (const char* name : Names) {
        const QString text = QString::fromLatin1(name);
        List.Add(text, SvgIcon(QStringLiteral(":/dbcore/%1/%2.svg").arg(Folder, text)));
    }
}

const QString kServersFile = QStringLiteral("servers.xml");

QString SystemReason(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// The file a save of FileName replaces: a chain of links is followed to its end, as the atomic save
// does, so the link itself stays.
QString FinalTarget(const QString& FileName)
{
    QFileInfo info(FileName);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? FileName : info.absoluteFilePath();
}

bool SameFolder(const QString& A, const QString& B)
{
    const QString a = QFileInfo(A).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(B).canonicalFilePath();
}

// Copies Source into a new file Target that must not exist yet; false with errno when it exists or a
// step fails (a partial copy is removed).
bool CopyToNewFile(const QString& Source, const QString& Target)
{
    const int in = ::open(QFile::encodeName(Source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const QByteArray target = QFile::encodeName(Target);
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno != EINTR)
                ok = false;
            else if (put > 0)
                done += put;
        }
        if (!ok)
            break;
    }
    if (ok && ::fsync(out) != 0)
        ok = false;
    const int error = errno;
    ::close(in);
    if (::close(out) != 0 && ok)
        ok = false;
    if (!ok) {
        ::unlink(target.constData());
        errno = error;
    }
    return ok;
}

} // namespace

QString TPngImageList::Name(int Index) const
{
    return Index >= 0 && Index < Count() ? FImages[size_t(Index)].Name : QString();
}

QIcon TPngImageList::Icon(int Index) const
{
    return Index >= 0 && Index < Count() ? FImages[size_t(Index)].Icon : QIcon();
}

TProjectData::TProjectData(QObject* parent) : QObject(parent), ilSQLEdit(16, 16), ilTree(16, 16)
{
    setObjectName(QStringLiteral("ProjectData"));
    InitDBCoreResources();
    // Other units refer to these pictures by position: the order is fixed.
    FillImageList(ilSQLEdit, QStringLiteral("sqledit"), {"sqlrun", "show_null", "refresh", "structure"});
    FillImageList(ilTree, QStringLiteral("tree"),
                  {"database", "database_disabled", "table", "view", "index", "column", "field_binary",
                   "field_numeric", "field_text", "field_date", "field_key", "folder", "server",
                   "index_column"});
}

TProjectData::~TProjectData()
{
    if (FBus && Bus == FBus.get())
        Bus = nullptr;
    FDesktopIni.reset(); // never written here: the main window flushes it when it closes
    FXML.reset();
    FServers.reset();
    FBus.reset();
    if (ProjectData == this)
        ProjectData = nullptr;
}

void TProjectData::DataModuleCreate()
{
    ProjectData = this;
    FXMLPath = GetExeFolder() + QStringLiteral("XML/");
    FDataPath = AddPathSeparator(GetAppDataFolder()) + QStringLiteral("Wendracor/") + ProgramName + u'/';
    FBus = std::make_unique<TMessageBus>();
    Bus = FBus.get();
    InitScheme();
    if (XMLScheme.isEmpty())
        XMLScheme = ProgramName;
    KV_ASSERT(!XMLScheme.isEmpty(), QStringLiteral("Assertion failure"));
    // A folder that cannot be made is not reported here; the first save into it fails and says so.
    FDataPathUsable = PrepareDataFolder();
    FXML = LoadXMLFile(FXMLPath + XMLScheme + QStringLiteral(".xml"));
    if (FDataPathUsable) {
        LoadServers(FDataPath + kServersFile);
        LoadDesktop(FDataPath + QStringLiteral("desktop.xml"));
    } else {
        // Nothing is read from (or later written to) a folder the program cannot keep private.
        FServers = LoadXMLFile(QString());
        UseMemoryDesktop();
    }
}

void TProjectData::LoadDesktop(const QString& FileName)
{
    try {
        FDesktopIni = std::make_shared<TXMLIni>(FileName);
    } catch (const Exception&) {
        // Window placement is no reason to refuse to start: this run keeps its settings in memory only,
        // and the file is left as it is.
        UseMemoryDesktop();
        FDesktopWarning =
            QStringLiteral("The desktop settings \"%1\" cannot be read; the window starts at its "
                           "default place and size, and its settings are not kept this time.")
                .arg(QDir::toNativeSeparators(FileName));
    }
}

void TProjectData::UseMemoryDesktop()
{
    FDesktopBuffer = std::make_unique<QBuffer>();
    FDesktopBuffer->open(QIODevice::ReadWrite);
    FDesktopIni = std::make_shared<TXMLIni>(FDesktopBuffer.get());
}

bool TProjectData::PrepareDataFolder() const
{
    // Every missing folder on the way is made private to the user: the server list keeps logins and
    // scrambled passwords.
    const QString path = QDir::cleanPath(FDataPath);
    QString folder = path.startsWith(u'/') ? QStringLiteral("/") : QString();
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        folder += part;
        const QByteArray name = QFile::encodeName(folder);
        if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        folder += u'/';
    }
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The program's own folder is narrowed to the user alone when an earlier run or the user left it open
    // to others, who could otherwise replace the files in it. The folders above it belong to other
    // programs too and stay as they are.
    if ((st.st_mode & 077) != 0)
        ::chmod(name.constData(), st.st_mode & 0700);
    return true;
}

QString TProjectData::ServerListDamage(const TxmlNode& Root)
{
    std::vector<const TxmlNode*> top;
    for (int i = 0; i < Root.Count(); ++i)
        if (Root.Nodes(i)->NodeType() != xnComment)
            top.push_back(Root.Nodes(i));
    if (top.empty())
        return QString();
    const TxmlNode* list = top.front();
    if (!list->IsName("servers"))
        return QStringLiteral("its top-level element is \"%1\", not \"servers\"")
            .arg(AnsiToWide(list->Name()));
    if (top.size() > 1)
        return QStringLiteral("it holds a second top-level element \"%1\"").arg(AnsiToWide(top[1]->Name()));
    // Bytes between the servers that are more than layout: a tag whose "<" was overwritten.
    if (!list->Value().isEmpty())
        return QStringLiteral("the list holds text between its servers");
    // Any depth: iterative, as the reader is, for a file of deep nesting.
    for (int i = 0; i < list->Count(); ++i) {
        const TxmlNode* server = list->Nodes(i);
        if (!server->IsName("server"))
            continue;
        std::vector<const TxmlNode*> pending{server};
        while (!pending.empty()) {
            const TxmlNode* n = pending.back();
            pending.pop_back();
            for (int k = 0; k < n->Count(); ++k) {
                const TxmlNode* child = n->Nodes(k);
                if (child->NodeType() == xnComment)
                    continue;
                if (child->IsName("server"))
                    return QStringLiteral("a \"server\" element holds another \"server\" element");
                pending.push_back(child);
            }
        }
    }
    return QString();
}

QString TProjectData::ServerEntryProblem(const TxmlNode& Entry) const
{
    if (!Entry.IsName("server"))
        return Entry.Name().isEmpty()
                   ? QStringLiteral("it is an element without a name, not a \"server\" element")
                   : QStringLiteral("it is a \"%1\" element, not a \"server\" element")
                         .arg(AnsiToWide(Entry.Name()));
    for (const TDroppedName& dropped : FDroppedNames)
        if (dropped.Element == &Entry && *dropped.Alive)
            return QStringLiteral("its tag has a name without a value: %1").arg(AnsiToWide(dropped.Name));
    const QString className = Entry.GetValues("class");
    if (className.isEmpty())
        return QStringLiteral("it names no server class");
    if (!ClassManager || !ClassManager->GetClassOf<TServerDataItem, IDataItemPtr>(className))
        return QStringLiteral("its class \"%1\" is not a server class the program knows").arg(className);
    return QString();
}

QStringList TProjectData::EntriesNotShown() const
{
    QStringList lines;
    const TxmlNode* list = FServers->FindNode("servers");
    if (!list)
        return lines;
    // A message box of a few lines: the first entries are named, the others counted.
    constexpr int MostNamed = 10;
    int entry = 0;
    int more = 0;
    for (int i = 0; i < list->Count(); ++i) {
        const TxmlNode* element = list->Nodes(i);
        if (element->NodeType() == xnComment)
            continue;
        ++entry;
        const QString problem = ServerEntryProblem(*element);
        if (problem.isEmpty())
            continue;
        if (lines.size() == MostNamed) {
            ++more;
            continue;
        }
        const QString server = element->GetValues("server");
        lines << (server.isEmpty() ? QStringLiteral("Server list entry %1 is not shown: %2.")
                                         .arg(QString::number(entry), problem)
                                   : QStringLiteral("Server list entry %1 (\"%2\") is not shown: %3.")
                                         .arg(QString::number(entry), server, problem));
    }
    if (more > 0)
        lines << QStringLiteral("%1 more entries are not shown.").arg(more);
    return lines;
}

void TProjectData::LoadServers(const QString& FileName)
{
    // A list that cannot be read, or reads only in part, must neither stop the start nor be lost at the
    // next save: the user is told once, and the file is kept before a save replaces it.
    const QString shown = QDir::toNativeSeparators(FileName);
    const QString kept =
        QStringLiteral(
            "Before the list is next saved, the file is kept beside it as \"%1.damaged-<date>-<time>\".")
            .arg(kServersFile);
    QString reason;
    QFile probe(FileName);
    const QFileInfo info(FileName);
    if (info.exists() && !info.isDir() && !probe.open(QIODevice::ReadOnly))
        reason = probe.errorString();
    probe.close();
    if (reason.isEmpty()) {
        TxmlParser parser;
        try {
            parser.LoadFromFile(FileName);
            FServers = parser.ReleaseRoot();
            for (const TxmlParser::TDroppedName& dropped : parser.DroppedNames())
                FDroppedNames.push_back({dropped.Element, dropped.Element->LivenessToken(), dropped.Name});
            const QString damage = parser.Damage().isEmpty() ? ServerListDamage(*FServers) : parser.Damage();
            // Every entry that can be shown is; those that cannot are named, and the file is kept as for
            // any other damage.
            const QStringList notShown = EntriesNotShown();
            if (!damage.isEmpty() || !notShown.isEmpty()) {
                FKeepServersFile = true;
                const QString head =
                    damage.isEmpty()
                        ? QStringLiteral("The server list \"%1\" holds entries that cannot be shown; every "
                                         "other server is listed.")
                              .arg(shown)
                        : QStringLiteral("The server list \"%1\" did not read cleanly: %2. It may have "
                                         "been cut short or damaged, and servers may be missing from "
                                         "the list.")
                              .arg(shown, damage);
                QStringList parts{head};
                if (!notShown.isEmpty())
                    parts << notShown.join(u'\n');
                parts << kept;
                FServersWarning = parts.join(QStringLiteral("\n\n"));
            }
            return;
        } catch (const Exception& e) {
            reason = e.Message();
        }
    }
    FServers = LoadXMLFile(QString());
    FKeepServersFile = true;
    FServersWarning =
        QStringLiteral(
            "The server list \"%1\" cannot be read: %2\n\nThe program starts with an empty list. %3")
            .arg(shown, reason, kept);
}

void TProjectData::KeepServersFile(const QString& Target) const
{
    const QString base = FDataPath + kServersFile + QStringLiteral(".damaged-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray source = QFile::encodeName(Target);
    // A second name for the file as it is (no copy, and it needs no read access); a copy where links
    // cannot be made. Both refuse a name that exists, so no earlier kept file is ever replaced.
    bool link = true;
    for (int n = 1; n <= 1000; ++n) {
        const QString name = n == 1 ? base : base + u'-' + QString::number(n);
        if (link && ::link(source.constData(), QFile::encodeName(name).constData()) == 0)
            return;
        if (link && errno != EEXIST)
            link = false;
        if (!link) {
            if (CopyToNewFile(Target, name))
                return;
            if (errno != EEXIST)
                break;
        }
    }
    throw Exception(QStringLiteral("The server list \"%1\" could not be kept before being replaced: %2. It "
                                   "has not been saved.")
                        .arg(QDir::toNativeSeparators(Target), SystemReason(errno)));
}

QString TProjectData::DefaultServerClass() const
{
    return XMLScheme;
}

bool TProjectData::RunWizard(TxmlNode* Root, TCustomProperties* AProperties)
{
    const std::unique_ptr<TCustomWizard> wizard = WizardClass.Create();
    wizard->Build(Root);
    return wizard->Execute(AProperties);
}

void TProjectData::SaveServers()
{
    const QString fileName = FDataPath + kServersFile;
    if (!FDataPathUsable && !(FDataPathUsable = PrepareDataFolder()))
        throw Exception(
            QStringLiteral("Cannot create file \"%1\". The folder cannot be created or belongs to "
                           "another user.")
                .arg(QDir::toNativeSeparators(fileName)));
    const QString target = FinalTarget(fileName);
    struct stat st {};
    const QByteArray name = QFile::encodeName(target);
    if (::stat(name.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The user's read-only mark is kept: checked on the mode, since the system lets some users write
        // whatever the mode says.
        if ((st.st_mode & S_IWUSR) == 0 || ::access(name.constData(), W_OK) != 0)
            throw Exception(QStringLiteral("Cannot write file \"%1\". The file is read-only.")
                                .arg(QDir::toNativeSeparators(target)));
        if (FKeepServersFile) {
            KeepServersFile(target);
            FKeepServersFile = false;
        }
        // The list holds logins and scrambled passwords: a file of the data folder becomes private to
        // the user, and readable by them, before anything new is written into it (the replacement takes
        // the old file's permissions). A file elsewhere that a link leads to keeps its mode.
        const mode_t mode = (st.st_mode & 0700) | S_IRUSR;
        if (SameFolder(QFileInfo(target).absolutePath(), FDataPath) && (st.st_mode & 07777) != mode)
            ::chmod(name.constData(), mode);
    }
    FServers->SaveToFile(fileName);
}

int TProjectData::FindImageIndex(const TPngImageList& ImageList, const QString& Name) const
{
    for (int i = 0; i < ImageList.Count(); ++i)
        if (ImageList.Name(i) == Name)
            return i;
    return -1;
}
