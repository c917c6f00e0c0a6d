#pragma once
// The object tree on the left of the main window: one top-level node per registered server and, level by
// level as the user expands nodes, what the scheme's "tree" section lays out below it (databases, the
// "Tables (n)" folders, tables, columns, indexes...). The items come from the producers registered under
// the levels' "class" names and are shown through the view model.
//
// Nodes are built once, on their first expansion, and kept until the server is disconnected or the tree
// reloads (at creation, on "servers.change", after "Remove"). A server node has a popup menu (SQL Editor,
// Disconnect, Remove); a double click on a node whose level has an "action" asks for an object tab, and
// RunSQLEditor asks for an SQL editor on the database (or server) of the focused node. Both requests go
// out as "request.frame" on the bus: [frame name, the data item, the level's scheme element].
//
// A reload keeps the nodes of the servers still listed, with everything built below them, so the tabs
// open on their items stay in the tree's reach. When "Disconnect", "Remove" or a reload drops items that
// open tabs may still hold, every dropped server-level item (the databases; the server too for "Remove"
// and a server no longer listed) is detached first, so its connection closes for good, and
// "server.disconnect" and "server.detach" go out with its connection. Server-level items an expansion
// adds go out as "server.attach" (the item), so that a tab whose item was dropped can take up the new one.
//
// A connection of a server whose link broke ("server.lost") takes the server's other connections with it:
// they close as lost too, and the server's name no longer shows it connected. When one of them opens again
// ("server.restored") the server's own connection is opened again with it, and the name shows it.

#include "cmDataView.h"

#include <QAbstractItemModel>
#include <QMenu>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class IMessageBus;
class QAction;
class QStackedLayout;
class TServerViewItem;
class TVirtualStringTree;
class TxmlNode;

// Registers the console's compiled-in pictures (the toolbar's, the empty states'); once is enough.
void InitConsoleResources();

// A picture from the program's resources, scaled to fit the widget (keeping its proportions) and centred
// inside the given margins. A picture that cannot be read leaves the widget blank.
class TPictureView : public QWidget {
    Q_OBJECT

public:
    TPictureView(const QString& ResourcePath, const QMargins& Margins, QWidget* Parent = nullptr);
    ~TPictureView() override;

    // Whether the picture could be read.
    bool HasPicture() const;
    // Where the picture is drawn at the widget's current size.
    QRectF PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct TRenderer;
    std::unique_ptr<TRenderer> FRenderer;
    QMargins FMargins;
};

// A popup menu whose items' shortcuts act while it is open (and only then: it belongs to no window).
class TPopupMenu : public QMenu {
    Q_OBJECT

public:
    using QMenu::QMenu;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// One node of the tree: its view item (owned), the scheme element of its level (not owned; none for
// server nodes when the scheme has no server level) and its children.
struct TTreeNode {
    std::unique_ptr<TViewItem> ViewItem;
    TxmlNode* Scheme = nullptr;
    TTreeNode* Parent = nullptr;
    std::vector<std::unique_ptr<TTreeNode>> Children;
    // Whether the node shows an expand button; it stays when the children are deleted.
    bool HasChildren = false;
};

// The item model of the tree: one column, the view items' captions, pictures and fonts.
class TTreeModel : public QAbstractItemModel {
    Q_OBJECT

public:
    // A node about to be added: its view item and its level's scheme element.
    struct TNewNode {
        std::unique_ptr<TViewItem> ViewItem;
        TxmlNode* Scheme = nullptr;
    };

    explicit TTreeModel(QObject* Parent = nullptr);
    ~TTreeModel() override;

    QModelIndex index(int Row, int Column, const QModelIndex& Parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& Child) const override;
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& Index) const override;

    // The node of an index; the invisible root for an invalid index.
    TTreeNode* Node(const QModelIndex& Index) const;
    QModelIndex IndexOf(const TTreeNode* Node) const;
    const TTreeNode& Root() const { return FRoot; }

    // Frees every node (with its view item).
    void Clear();
    // Appends the nodes under Parent, in order. A node gets an expand button when its scheme element has
    // any child (element or comment) or when its view item lists its children by itself.
    void AddNodes(const QModelIndex& Parent, std::vector<TNewNode> Nodes);
    // Replaces the top-level nodes with Nodes, in order; a new node that Same pairs with an old one gives
    // way to the old node, which stays with everything below it. The old nodes not kept are handed back:
    // the caller frees them once it is done with their items.
    std::vector<std::unique_ptr<TTreeNode>>
    ReloadTopLevel(std::vector<TNewNode> Nodes,
                   const std::function<bool(const TTreeNode& Old, const TNewNode& New)>& Same);
    // Frees the children of Parent; its expand button stays.
    void DeleteChildren(const QModelIndex& Parent);
    // Tells the views that the node's caption, picture or font may have changed.
    void NodeChanged(const QModelIndex& Index);

private:
    static std::unique_ptr<TTreeNode> MakeNode(TNewNode New, TTreeNode* Parent);

    TTreeNode FRoot;
};

class TTreeFrame : public QWidget {
    Q_OBJECT

public:
    // Builds the tree, loads it from the server list and subscribes to "servers.change". A load that
    // fails leaves the tree empty; the error is kept in LoadError for the window to report once it is
    // shown. (Entries of the list that cannot be shown are left out; the project data module names them.)
    explicit TTreeFrame(QWidget* AOwner = nullptr);
    ~TTreeFrame() override;

    // Rebuilds the tree from the server list, one node per server, and focuses the first: a server still
    // listed keeps its node as it was (built, expanded); the nodes of servers no longer listed go, their
    // items detached.
    void LoadTree();
    bool IsEmpty() const;
    // Asks for an SQL editor on the item of the focused node: the nearest database above it (itself
    // included) when the scheme has a database level, else the nearest server. Nothing without one.
    void RunSQLEditor();
    // The node RunSQLEditor would open an editor for; invalid when there is none.
    QModelIndex SQLEditorTarget() const;

    // The commands of the server popup; each acts on PopupNode.
    void miSQLEditorClick();
    void miDisconnectClick();
    void miRemoveClick();

    // The scheme's element of the server level and whether it has a database level below it.
    static TxmlNode* ServerLevel();
    static bool HasDatabaseLevel();

    TTreeModel* Model() const { return FModel; }
    // The server node the popup was last opened on; invalid once a reload has freed it.
    QModelIndex PopupNode() const { return FPopupNode; }
    // The error of the load made at creation; empty when it succeeded.
    const QString& LoadError() const { return FLoadError; }
    // The empty-state picture; none while the tree has nodes.
    TPictureView* EmptyImage() const { return FEmptyImage; }

    // The server popup: a menu of its own, so its shortcuts act only while it is open.
    std::unique_ptr<TPopupMenu> pmServer;
    QAction* miSQLEditor;
    QAction* miDisconnect;
    QAction* si1;
    QAction* miRemove;
    TVirtualStringTree* Tree;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void ServersChange(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    // "server.lost" and "server.restored".
    void LinkChange(IMessageBus* Sender, const QString& Subject, const QVariant& Data);
    void TreeExpanded(const QModelIndex& Index);
    void TreeDblClick();
    void TreePopup(const QPoint& Pos);
    void ExpandNode(const QModelIndex& Index);
    void ExpandSchemeNode(TTreeNode* Node, TxmlNode* Level, std::vector<TTreeModel::TNewNode>& Added);
    static void AddViewItems(std::unique_ptr<TViewList> List, TxmlNode* Scheme,
                             std::vector<TTreeModel::TNewNode>& Added);
    // The server view item of the popup's node, or none.
    TServerViewItem* PopupServer() const;
    // Detaches every server-level item of Items and tells the bus that their connections are gone.
    static void DetachItems(const std::vector<IServerDataItemPtr>& Items);
    // The server element of a server node's item; none for other nodes and detached servers.
    static TxmlNode* ServerElement(const TViewItem* Item);
    // The nodes below Parent that the view shows expanded, and expanding them again after a reload.
    void ExpandedNodes(const QModelIndex& Parent, std::vector<const TTreeNode*>& Nodes) const;
    void Reexpand(const QModelIndex& Parent, const std::vector<const TTreeNode*>& Nodes);
    // Repaints the server row above (or at) Index: its font shows whether it is connected.
    void RefreshServerRow(const QModelIndex& Index);
    void UpdateEmptyState();
    // The one column as wide as the widest caption shown, and at least as wide as the tree.
    void FitColumn();

    QPersistentModelIndex FPopupNode;
    TPictureView* FEmptyImage = nullptr;
    TTreeModel* FModel;
    QStackedLayout* FStack;
    QString FLoadError;
    bool FLinkChanging = false; // the connections of a server are being closed or opened together
};
