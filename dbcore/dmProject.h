#pragma once
// The project data module: the application-wide, non-visual container. It works out the scheme folder
// beside the program and the per-user data folder ($XDG_CONFIG_HOME/Wendracor/<ProgramName>/, created
// with mode 0700, and narrowed to it when found open to others), owns the message bus, the scheme, the
// server list and the desktop settings for the whole run, writes the server list back on request, runs the
// XML-described wizard and holds the image lists of the tree and the SQL toolbars.
//
// A product derives its own module, which names its scheme (InitScheme), and creates it once at start:
//
//     std::unique_ptr<TMSSQLProjectData> data = CreateProjectData<TMSSQLProjectData>();
//     ... ProjectData and Bus now point at the module and its bus ...

#include "AnsiText.h"
#include "MessageBus.h"
#include "XMLIniIntf.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QBuffer;
class TCustomProperties;
class TxmlNode;

// An ordered list of named pictures; the position of a picture is its image index.
class TPngImageList {
public:
    TPngImageList(int AWidth, int AHeight) : FWidth(AWidth), FHeight(AHeight) {}

    void Add(const QString& Name, const QIcon& Icon) { FImages.push_back({Name, Icon}); }
    int Count() const { return int(FImages.size()); }
    // The name and picture at Index; empty ones for a position outside the list.
    QString Name(int Index) const;
    QIcon Icon(int Index) const;
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    struct TImage {
        QString Name;
        QIcon Icon;
    };
    int FWidth;
    int FHeight;
    std::vector<TImage> FImages;
};

class TProjectData : public QObject {
    Q_OBJECT

public:
    // Builds the image lists; DataModuleCreate does the rest (see CreateProjectData).
    explicit TProjectData(QObject* parent = nullptr);
    // Clears Bus (and ProjectData when it names this module); releases the desktop store without
    // writing it, then frees the scheme, the server list and the bus, in that order.
    ~TProjectData() override;

    // The module's start: sets ProjectData and Bus, names the scheme, creates the data folder and loads
    // the scheme, the server list and the desktop settings (each missing file reads as empty).
    void DataModuleCreate();

    // Sets XMLScheme; every product's module names its own scheme.
    virtual void InitScheme() = 0;
    // The "class" attribute of a newly added server: XMLScheme.
    virtual QString DefaultServerClass() const;

    // Runs the wizard described by Root (a "wizard" element) on the settings object through the program's
    // wizard class; True when the user finished it with its start button. The wizard form is freed in
    // every case.
    bool RunWizard(TxmlNode* Root, TCustomProperties* AProperties);
    // Writes the whole server list to DataPath + "servers.xml" through a temporary file: a failed save
    // leaves the old file whole and raises an error that names the file. A file the user made read-only
    // is not replaced (the save raises); a link is followed and its target replaced, the link kept. A
    // file that did not read cleanly at start is first kept beside it under a name of its own (see
    // ServersWarning).
    void SaveServers();
    // The position of the first image named Name (compared with case), or -1.
    int FindImageIndex(const TPngImageList& ImageList, const QString& Name) const;

    TxmlNode* XML() const { return FXML.get(); }
    TxmlNode* Servers() const { return FServers.get(); }
    const QString& DataPath() const { return FDataPath; }
    const QString& XMLPath() const { return FXMLPath; }
    const IXMLIniPtr& DesktopIni() const { return FDesktopIni; }
    // The module's bus.
    IMessageBus* MessageBus() const { return FBus.get(); }
    // What the user must be told once at start-up about the server list (a file that was cut short,
    // damaged or could not be read at all, naming it); empty when it loaded as it was written.
    const QString& ServersWarning() const { return FServersWarning; }
    // What a server-list tree that read as well-formed shows of damage: a top-level element other than
    // the list or beside it, text in the list, or a server inside another (the rest of the list read into
    // an element left open). Empty when none.
    static QString ServerListDamage(const TxmlNode& Root);
    // Why an element of the server list cannot be shown as a server, as words for the user ("its class
    // \"MSSQL$\" is not a server class the program knows"): it is no "server" element, its tag lost an
    // attribute (a name without a value was read in it at start), or its class names no registered server
    // item class. Empty when it can be shown. Entries found so at start are named in ServersWarning.
    QString ServerEntryProblem(const TxmlNode& Entry) const;
    // The same for the desktop settings: a file that cannot be read leaves the window at its defaults
    // for this run (naming the file); empty when it could be read or did not exist.
    const QString& DesktopWarning() const { return FDesktopWarning; }

    // The SQL toolbars' pictures: "sqlrun", "show_null", "refresh", "structure".
    TPngImageList ilSQLEdit;
    // The tree's and the tabs' pictures: "database", "database_disabled", "table", "view", "index",
    // "column", "field_binary", "field_numeric", "field_text", "field_date", "field_key", "folder",
    // "server", "index_column".
    TPngImageList ilTree;

    // Base name of the scheme file in the scheme folder.
    QString XMLScheme;

private:
    // Creates the data folder and answers whether files may be kept in it: it must be a folder that
    // belongs to the user running the program.
    bool PrepareDataFolder() const;
    // Opens the desktop settings; one that cannot be read gives an empty store and DesktopWarning.
    void LoadDesktop(const QString& FileName);
    // An empty desktop store kept in memory for this run only.
    void UseMemoryDesktop();
    void LoadServers(const QString& FileName);
    // Keeps the server list file Target (servers.xml or the file it links to) as it is now, beside
    // servers.xml under a name that no file has yet; raises when it cannot.
    void KeepServersFile(const QString& Target) const;
    // One line per entry of the list read that cannot be shown (see ServerEntryProblem); empty when every
    // entry can be.
    QStringList EntriesNotShown() const;

    std::unique_ptr<TMessageBus> FBus;
    std::unique_ptr<TxmlNode> FXML;
    std::unique_ptr<TxmlNode> FServers;
    IXMLIniPtr FDesktopIni;
    std::unique_ptr<QBuffer> FDesktopBuffer; // behind an in-memory desktop store
    QString FXMLPath;
    QString FDataPath;
    bool FDataPathUsable = false;
    QString FServersWarning;
    QString FDesktopWarning;
    // The server list file did not read cleanly (or not at all): it is kept before a save replaces it.
    bool FKeepServersFile = false;
    // A server-list element whose tag held an attribute name without a value when it was read, as long
    // as that element lives, with that name.
    struct TDroppedName {
        const TxmlNode* Element;
        std::shared_ptr<const bool> Alive;
        AnsiString Name;
    };
    std::vector<TDroppedName> FDroppedNames;
};

// The running module; none before its DataModuleCreate and after its destruction.
extern TProjectData* ProjectData;
// The running module's bus; none outside its lifetime. Every publisher and subscriber goes through it.
extern IMessageBus* Bus;

// Creates the module of class T and runs its start.
template <class T> std::unique_ptr<T> CreateProjectData()
{
    static_assert(std::is_base_of_v<TProjectData, T>);
    auto module = std::make_unique<T>();
    module->DataModuleCreate();
    return module;
}
