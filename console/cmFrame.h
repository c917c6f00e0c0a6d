#pragma once
// The base of every frame that fills a tab of the main window (the SQL editor, the object tab). A frame
// shows one data item; Open takes the connection of the item's server-level item as the frame's
// Properties and keeps that item alive for as long as the frame works on it (a frame may bind to another
// item later, Bind), so the connection never dangles and is never mistaken for a new one made later at
// the same address.
//
// Frames are registered in the class registry by name and created through their descriptor:
//
//     RegisterNamedClass("SQLEditor", FrameClassOf<TSQLEditFrame>());
//     ...
//     auto* cls = ClassManager->GetClassOf<TCommonFrame, QWidget*>(name);
//     std::unique_ptr<TCommonFrame> frame = cls->Create(pageItem);
//
// The frame sits on the page widget of a QTabWidget (the main window's tab item); Caption and ImageName
// are that tab's text and icon.

#include "ClassMan.h"
#include "cmProducer.h"

#include <QString>
#include <QWidget>

class QTabWidget;
class TDBConnectProperties;
class TxmlNode;

class TCommonFrame : public QWidget {
    Q_OBJECT

public:
    explicit TCommonFrame(QWidget* AOwner = nullptr);
    ~TCommonFrame() override;

    // The connection the frame works on; not owned (the pinned server-level item owns it).
    TDBConnectProperties* Properties() const { return FProperties; }
    virtual void SetProperties(TDBConnectProperties* Value);

    // The name the tab that holds the frame reads, as it was given (a table's or a database's name); empty
    // while the frame is in no tab. The tab shows it literally (LiteralCaption).
    QString Caption() const;
    void SetCaption(const QString& Value);

    // The name of the tab's picture in ProjectData->ilTree; the tab shows no picture for an unknown name.
    const QString& ImageName() const { return FImageName; }
    void SetImageName(const QString& Value);

    // Whether the frame's tab is the current tab of its tab control.
    bool Active() const;
    // Called by the main window when the frame's tab becomes or stops being the current one.
    virtual void SetActive(bool Value);

    // Whether this already open frame shows the item.
    virtual bool Accept(const IDataItemPtr& DataItem, TxmlNode* Scheme) = 0;
    // Shows the item: the tab's picture from the item's image name, and Properties from the connection
    // of the item's server (IServerProvider -> Server -> GetConnect). An item without IServerProvider
    // raises EIntfCastError.
    virtual void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme);

    // The server-level item whose connection is Properties; kept alive while the frame lives.
    const IServerDataItemPtr& ServerItem() const { return FServerItem; }

    // Whether the frame holds work of the user that a closed connection must not take away (an SQL
    // editor's text and history). When the tree drops the item a frame works on, such a frame stays open
    // and disables itself; every other frame's tab is closed.
    virtual bool HoldsUserWork() const { return false; }

protected:
    // Makes Server the pinned item and its connection Properties. A connection that cannot be had
    // (GetConnect raises) leaves both as they were.
    void Bind(IServerDataItemPtr Server);
    // The page widget that holds the frame and the tab control it belongs to; none while not in a tab.
    QWidget* TabPage() const;
    QTabWidget* TabControl() const;

private:
    TDBConnectProperties* FProperties = nullptr;
    QString FCaption;
    QString FImageName;
    IServerDataItemPtr FServerItem;
};

// The registry family of main-window frames: created with their tab item as owner.
using TCommonFrameClass = TClassOf<TCommonFrame, QWidget*>;

template <class T> const TCommonFrameClass* FrameClassOf()
{
    return ClassOf<T, TCommonFrame, QWidget*>();
}
