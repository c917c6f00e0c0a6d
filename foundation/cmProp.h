#pragma once
// TCustomProperties: the base of every settings object whose values are its published properties.
//
// A derived class publishes its settings as Q_PROPERTYs (they follow the base's, in declaration order):
//
//     class TMyProperties : public TCustomProperties {
//         Q_OBJECT
//         Q_PROPERTY(QString Server MEMBER FServer)
//         Q_PROPERTY(TMode Mode MEMBER FMode) // a Q_ENUM numbered 0..n-1
//         ...
//     };
//
// The wizard binds those properties to its controls by name, and SaveToIni / LoadFromIni write them to
// and read them from the current key of a settings store, which the caller opens first:
//
//     if (ini->OpenKey("jobs\\last", true, -1))
//         props->SaveToIni(*ini);
//
// The base also carries the settings of a batch job over a list of files (List, Destination, what to do
// with existing output files, ...).

#include "AnsiText.h"
#include "FileList.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <type_traits>

class IXMLIni;

class TCustomProperties : public QObject {
    Q_OBJECT
    Q_PROPERTY(int FileCount READ FileCount)
    Q_PROPERTY(QString Destination READ Destination WRITE SetDestination)
    Q_PROPERTY(bool KeepFolderStructure MEMBER FKeepFolderStructure)
    Q_PROPERTY(TCheckFileMode CheckFileMode MEMBER FCheckFileMode)
    Q_PROPERTY(bool DeleteOriginals MEMBER FDeleteOriginals)
    Q_PROPERTY(bool NoGUI MEMBER FNoGUI)
    Q_PROPERTY(AnsiString ConvertTypeCmd READ ConvertTypeCmd WRITE SetConvertTypeCmd)
    Q_PROPERTY(QString JournalFileName MEMBER FJournalFileName)

public:
    // What a job does when an output file exists.
    enum TCheckFileMode { cfmAsk, cfmOverwrite, cfmRename, cfmSkip, cfmCancel };
    Q_ENUM(TCheckFileMode)

    TCustomProperties();
    ~TCustomProperties() override;

    // Creates an object of class T for a job started from the command line.
    template <class T = TCustomProperties> static std::unique_ptr<T> CreateCmd()
    {
        static_assert(std::is_base_of_v<TCustomProperties, T>);
        auto props = std::make_unique<T>();
        props->FCreateCmd = true;
        return props;
    }

    // Chooses the destination from the remembered folder or the file list (see Destination).
    virtual void InitDestination();
    // The user's documents folder without a trailing separator; the home folder when there is none.
    virtual QString GetDefaultFolder();
    // Sets the enumeration property ConvertType of a derived class from a command-line word: the first
    // element in whose lower-cased name the word's first occurrence ends the name (underscores removed,
    // any case): "pdf" picks ctPdf, "t" picks nothing. Does nothing without such a property; raises
    // "Invalid convert method: <Value>" when no element matches.
    virtual void SetConvertTypeStr(const AnsiString& Value);
    // Writes the handled properties as values of the store's current key (see HandledProps).
    virtual void SaveToIni(IXMLIni& Ini);
    // Reads them back; a value that is missing or empty leaves its property as it is, and so do class-typed
    // and read-only properties. A value the property does not accept raises the property layer's error;
    // the properties before it are set.
    virtual void LoadFromIni(IXMLIni& Ini);
    // Whether the job can start (the wizard's Start button).
    virtual bool CanStart() const { return true; }

    TFileList& List() { return *FList; }
    const TFileList& List() const { return *FList; }

    int FileCount() const { return FList->Count(); }
    const QString& Destination() const { return FDestination; }
    // Also remembers the destination's folder in LastDestinationFolder.
    void SetDestination(const QString& Value);
    AnsiString ConvertTypeCmd() const { return AnsiString(); }
    void SetConvertTypeCmd(const AnsiString& Value) { SetConvertTypeStr(Value); }

    // The default extension of the job's output files, without the dot.
    QString DefaultExt;

protected:
    // The names of the properties SaveToIni and LoadFromIni handle, computed on first use: every published
    // property except those listed in FIgnoreProps, those whose names begin with "cmd" or "wizard" and
    // secrets (text properties whose names end with "password"), which never go to a settings file in
    // the clear.
    const QStringList& HandledProps();

    bool FCreateCmd = false;
    bool FKeepFolderStructure = true;
    bool FDeleteOriginals = false;
    TCheckFileMode FCheckFileMode = cfmAsk;
    bool FNoGUI = false;
    QString FJournalFileName;
    // Lower-case property names, each followed by ";", that SaveToIni and LoadFromIni leave out. A derived
    // class may add its own before the first save or load.
    QString FIgnoreProps = QStringLiteral("filecount;converttype;destination;converttypecmd;nogui;");

private:
    std::unique_ptr<TFileList> FList;
    QString FDestination;
    QStringList FPropList;
    bool FPropListBuilt = false;
};

using TCheckFileMode = TCustomProperties::TCheckFileMode;

// The folder of the destination set last, by any object, with a trailing separator; empty at start.
extern QString LastDestinationFolder;
