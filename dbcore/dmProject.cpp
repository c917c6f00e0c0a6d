#include "dmProject.h"

#include "ResourceImages.h"
#include "XMLIni.h"
#include "cmWizard.h"
#include "dmHelp2.h"
#include "xUtils.h"
#include "xXML.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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
        FServers = LoadXMLFile(FDataPath + QStringLiteral("servers.xml"));
        FDesktopIni = std::make_shared<TXMLIni>(FDataPath + QStringLiteral("desktop.xml"));
    } else {
        // Nothing is read from (or later written to) a folder the program cannot keep private.
        FServers = LoadXMLFile(QString());
        FDesktopIni = std::make_shared<TXMLIni>(QString());
    }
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
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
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
    const QString fileName = FDataPath + QStringLiteral("servers.xml");
    if (!FDataPathUsable && !(FDataPathUsable = PrepareDataFolder()))
        throw Exception(
            QStringLiteral("Cannot create file \"%1\". The folder cannot be created or belongs to "
                           "another user.")
                .arg(QDir::toNativeSeparators(fileName)));
    // The list holds logins and scrambled passwords: a file left readable by others becomes private
    // before anything new is written into it (the replacement takes the old file's permissions).
    if (QFileInfo::exists(fileName))
        QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    FServers->SaveToFile(fileName);
}

int TProjectData::FindImageIndex(const TPngImageList& ImageList, const QString& Name) const
{
    for (int i = 0; i < ImageList.Count(); ++i)
        if (ImageList.Name(i) == Name)
            return i;
    return -1;
}
