#include "frTree.h"

#include "DBConnectProp.h"
#include "DBProducer.h"
#include "DataView.h"
#include "ExceptionHandler.h"
#include "VirtualTrees.h"
#include "dmProject.h"
#include "xUtils.h"
#include "xXML.h"

#include <QFont>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStackedLayout>
#include <QSvgRenderer>

#include <algorithm>

// The console's pictures are compiled into its static library, whose resource registration the linker
// drops unless something calls it; Q_INIT_RESOURCE must be used outside any namespace.
void InitConsoleResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(console);
        return true;
    }();
    (void)done;
}

namespace {

const QString TreeImage = QStringLiteral(":/console/tree_empty.svg");

// Switches a widget's painting off for the lifetime of the guard.
class TUpdatesOff {
public:
    explicit TUpdatesOff(QWidget* W) : FWidget(W), FWasEnabled(W->updatesEnabled())
    {
        FWidget->setUpdatesEnabled(false);
    }
    ~TUpdatesOff()
    {
        if (FWidget)
            FWidget->setUpdatesEnabled(FWasEnabled);
    }
    TUpdatesOff(const TUpdatesOff&) = delete;
    TUpdatesOff& operator=(const TUpdatesOff&) = delete;

private:
    QPointer<QWidget> FWidget;
    bool FWasEnabled;
};

// Whether two connection objects log in alike: what a server element holds.
bool SameSettings(const TDBConnectProperties& A, const TDBConnectProperties& B)
{
    return A.Server() == B.Server() && A.Login() == B.Login() && A.Password() == B.Password() &&
           A.WinAuthentication() == B.WinAuthentication();
}

// The distinct server-level items below Node (not Node itself): the items of the built nodes and those a
// folder keeps for its children.
void CollectServerItems(const TTreeNode& Node, std::vector<IServerDataItemPtr>& Items)
{
    const auto add = [&Items](const IDataItemPtr& Data) {
        if (IServerDataItemPtr server = Supports<IServerDataItem>(Data))
            if (std::find(Items.begin(), Items.end(), server) == Items.end())
                Items.push_back(server);
    };
    for (const auto& child : Node.Children) {
        if (auto* item = dynamic_cast<TDefaultViewItem*>(child->ViewItem.get()))
            add(item->Data());
        else if (auto* folder = dynamic_cast<TDescriptionViewItem*>(child->ViewItem.get()))
            for (const IDataItemPtr& data : folder->DataList())
                add(data);
        CollectServerItems(*child, Items);
    }
}

// The connection of a server-level item as it stands: asking a database item for its connection would
// open it.
TDBConnectProperties* ConnectionOf(const IServerDataItemPtr& Item)
{
    if (auto* database = dynamic_cast<TDatabaseDataItem*>(Item.get()))
        return database->Connection();
    return Item->GetConnect();
}

} // namespace

// ---- TPictureView ---------------------------------------------------------------------------------------

struct TPictureView::TRenderer {
    QSvgRenderer Svg;
};

TPictureView::TPictureView(const QString& ResourcePath, const QMargins& Margins, QWidget* Parent)
    : QWidget(Parent), FRenderer(std::make_unique<TRenderer>()), FMargins(Margins)
{
    InitConsoleResources();
    // A picture that cannot be read leaves the area blank.
    FRenderer->Svg.load(ResourcePath);
}

TPictureView::~TPictureView() = default;

bool TPictureView::HasPicture() const
{
    return FRenderer->Svg.isValid();
}

QRectF TPictureView::PictureRect() const
{
    const QRectF area = QRectF(rect().marginsRemoved(FMargins));
    const QSizeF size = QSizeF(FRenderer->Svg.defaultSize());
    if (!HasPicture() || area.isEmpty() || size.isEmpty())
        return {};
    const QSizeF fitted = size.scaled(area.size(), Qt::KeepAspectRatio);
    QRectF r(QPointF(), fitted);
    r.moveCenter(area.center());
    return r;
}

void TPictureView::paintEvent(QPaintEvent*)
{
    const QRectF r = PictureRect();
    if (r.isEmpty())
        return;
    QPainter painter(this);
    FRenderer->Svg.render(&painter, r);
}

// ---- TPopupMenu -----------------------------------------------------------------------------------------

void TPopupMenu::keyPressEvent(QKeyEvent* event)
{
    const QKeySequence pressed(event->keyCombination());
    for (QAction* action : actions())
        if (action->isEnabled() && action->isVisible() && !action->shortcut().isEmpty() &&
            action->shortcut() == pressed) {
            // As a click on the item: the menu closes, then the command runs.
            hide();
            action->trigger();
            return;
        }
    QMenu::keyPressEvent(event);
}

// ---- TTreeModel -----------------------------------------------------------------------------------------

TTreeModel::TTreeModel(QObject* Parent) : QAbstractItemModel(Parent) {}

TTreeModel::~TTreeModel() = default;

TTreeNode* TTreeModel::Node(const QModelIndex& Index) const
{
    if (!Index.isValid())
        return const_cast<TTreeNode*>(&FRoot);
    return static_cast<TTreeNode*>(Index.internalPointer());
}

QModelIndex TTreeModel::IndexOf(const TTreeNode* Node) const
{
    if (!Node || Node == &FRoot || !Node->Parent)
        return {};
    const auto& siblings = Node->Parent->Children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == Node)
            return createIndex(int(i), 0, const_cast<TTreeNode*>(Node));
    return {};
}

QModelIndex TTreeModel::index(int Row, int Column, const QModelIndex& Parent) const
{
    const TTreeNode* parent = Node(Parent);
    if (Column != 0 || Row < 0 || size_t(Row) >= parent->Children.size())
        return {};
    return createIndex(Row, 0, parent->Children[size_t(Row)].get());
}

QModelIndex TTreeModel::parent(const QModelIndex& Child) const
{
    if (!Child.isValid())
        return {};
    return IndexOf(Node(Child)->Parent);
}

int TTreeModel::rowCount(const QModelIndex& Parent) const
{
    if (Parent.isValid() && Parent.column() != 0)
        return 0;
    return int(Node(Parent)->Children.size());
}

int TTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool TTreeModel::hasChildren(const QModelIndex& Parent) const
{
    const TTreeNode* node = Node(Parent);
    return !node->Children.empty() || (Parent.isValid() && node->HasChildren);
}

QVariant TTreeModel::data(const QModelIndex& Index, int Role) const
{
    if (!Index.isValid())
        return {};
    TViewItem* item = Node(Index)->ViewItem.get();
    switch (Role) {
    case Qt::DisplayRole:
        // A row shows one line: a name with a line break is shown whole.
        return OneLineText(item->Caption());
    case WholeTextRole:
        return item->Caption();
    case Qt::DecorationRole: {
        if (!ProjectData)
            return {};
        const int image = ProjectData->FindImageIndex(ProjectData->ilTree, item->ImageName());
        return image >= 0 ? QVariant(ProjectData->ilTree.Icon(image)) : QVariant();
    }
    case Qt::FontRole: {
        const TFontProperties* font = item->Font();
        if (!font)
            return {};
        QFont f;
        f.setBold(font->Style & fsBold);
        f.setItalic(font->Style & fsItalic);
        f.setUnderline(font->Style & fsUnderline);
        f.setStrikeOut(font->Style & fsStrikeOut);
        return f;
    }
    case Qt::ForegroundRole: {
        const TFontProperties* font = item->Font();
        if (!font || font->Color == clNone)
            return {};
        return QBrush(ColorToQColor(font->Color));
    }
    default:
        return {};
    }
}

Qt::ItemFlags TTreeModel::flags(const QModelIndex& Index) const
{
    return Index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TTreeModel::Clear()
{
    beginResetModel();
    // Taken out first: freeing a view item releases items and closes connections, which must not meet
    // a half-emptied list.
    std::vector<std::unique_ptr<TTreeNode>> old = std::move(FRoot.Children);
    FRoot.Children.clear();
    old.clear();
    endResetModel();
}

std::unique_ptr<TTreeNode> TTreeModel::MakeNode(TNewNode New, TTreeNode* Parent)
{
    auto node = std::make_unique<TTreeNode>();
    node->HasChildren = (New.Scheme && New.Scheme->Count() > 0) || New.ViewItem->CanExpand();
    node->ViewItem = std::move(New.ViewItem);
    node->Scheme = New.Scheme;
    node->Parent = Parent;
    return node;
}

void TTreeModel::AddNodes(const QModelIndex& Parent, std::vector<TNewNode> Nodes)
{
    if (Nodes.empty())
        return;
    TTreeNode* parent = Node(Parent);
    const int first = int(parent->Children.size());
    beginInsertRows(Parent, first, first + int(Nodes.size()) - 1);
    for (TNewNode& n : Nodes)
        parent->Children.push_back(MakeNode(std::move(n), parent));
    endInsertRows();
}

std::vector<std::unique_ptr<TTreeNode>>
TTreeModel::ReloadTopLevel(std::vector<TNewNode> Nodes,
                           const std::function<bool(const TTreeNode&, const TNewNode&)>& Same)
{
    beginResetModel();
    std::vector<std::unique_ptr<TTreeNode>> old = std::move(FRoot.Children);
    FRoot.Children.clear();
    for (TNewNode& n : Nodes) {
        const auto kept =
            std::find_if(old.begin(), old.end(), [&](const auto& o) { return o && Same(*o, n); });
        FRoot.Children.push_back(kept != old.end() ? std::move(*kept) : MakeNode(std::move(n), &FRoot));
    }
    endResetModel();
    std::erase(old, nullptr);
    return old;
}

void TTreeModel::DeleteChildren(const QModelIndex& Parent)
{
    TTreeNode* parent = Node(Parent);
    if (parent->Children.empty())
        return;
    beginRemoveRows(Parent, 0, int(parent->Children.size()) - 1);
    std::vector<std::unique_ptr<TTreeNode>> old = std::move(parent->Children);
    parent->Children.clear();
    old.clear();
    endRemoveRows();
}

void TTreeModel::NodeChanged(const QModelIndex& Index)
{
    if (Index.isValid())
        emit dataChanged(Index, Index);
}

// ---- TTreeFrame -----------------------------------------------------------------------------------------

TTreeFrame::TTreeFrame(QWidget* AOwner)
    : QWidget(AOwner), pmServer(std::make_unique<TPopupMenu>()), Tree(new TVirtualStringTree(this)),
      FModel(new TTreeModel(this)), FStack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("TreeFrame"));
    // The frame has the window colour of its own.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    setPalette(pal);

    pmServer->setObjectName(QStringLiteral("pmServer"));
    miSQLEditor = pmServer->addAction(QStringLiteral("SQL Editor"));
    miSQLEditor->setObjectName(QStringLiteral("miSQLEditor"));
    miSQLEditor->setShortcut(QKeySequence(Qt::Key_F4));
    miDisconnect = pmServer->addAction(QStringLiteral("Disconnect"));
    miDisconnect->setObjectName(QStringLiteral("miDisconnect"));
    si1 = pmServer->addSeparator();
    si1->setObjectName(QStringLiteral("si1"));
    miRemove = pmServer->addAction(QStringLiteral("Remove"));
    miRemove->setObjectName(QStringLiteral("miRemove"));
    miRemove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    connect(miSQLEditor, &QAction::triggered, this, Guard([this] { miSQLEditorClick(); }));
    connect(miDisconnect, &QAction::triggered, this, Guard([this] { miDisconnectClick(); }));
    connect(miRemove, &QAction::triggered, this, Guard([this] { miRemoveClick(); }));

    Tree->setObjectName(QStringLiteral("DBTree"));
    Tree->setFrameShape(QFrame::NoFrame);
    Tree->setRootIsDecorated(true);
    Tree->setExpandsOnDoubleClick(true);
    Tree->setUniformRowHeights(true);
    // Long names scroll sideways rather than being cut short (see FitColumn).
    Tree->header()->setStretchLastSection(false);
    Tree->setModel(FModel);
    Tree->setContextMenuPolicy(Qt::CustomContextMenu);
    Tree->installEventFilter(this);
    // The focused row is drawn on the highlight: its caption keeps the plain text colour there (a
    // connected server's maroon would be hard to read on it).
    Tree->OnPaintText = [this](TVirtualStringTree*, QFont&, QColor& TextColor, const QModelIndex& Node, int) {
        if (Node == Tree->FocusedNode())
            TextColor = Tree->palette().color(QPalette::Text);
    };
    connect(Tree, &QTreeView::expanded, this, Guard([this](const QModelIndex& i) { TreeExpanded(i); }));
    connect(Tree, &QTreeView::collapsed, this, [this] { FitColumn(); });
    connect(Tree, &QTreeView::doubleClicked, this, Guard([this] { TreeDblClick(); }));
    connect(Tree, &QWidget::customContextMenuRequested, this,
            Guard([this](const QPoint& p) { TreePopup(p); }));
    FStack->addWidget(Tree);

    try {
        LoadTree();
    } catch (...) {
        FLoadError = ExceptionMessage(std::current_exception());
    }
    if (Bus) {
        Bus->Subscribe(QStringLiteral("servers.change"), MakeEvent(this, &TTreeFrame::ServersChange));
        Bus->Subscribe(QStringList{QStringLiteral("server.lost"), QStringLiteral("server.restored")},
                       MakeEvent(this, &TTreeFrame::LinkChange));
    }
}

TTreeFrame::~TTreeFrame()
{
    if (Bus)
        Bus->Unsubscribe(this);
    // The nodes go before the widgets that show them.
    Tree->setModel(nullptr);
    FModel->Clear();
}

void TTreeFrame::ServersChange(IMessageBus*, const QString&, const QVariant&)
{
    GuardCall([this] { LoadTree(); });
}

void TTreeFrame::LinkChange(IMessageBus*, const QString& Subject, const QVariant& Data)
{
    // The connections closed or opened here announce it in turn: those messages change nothing more.
    if (FLinkChanging)
        return;
    const QScopedValueRollback<bool> changing(FLinkChanging, true);
    const TDBConnectProperties* changed = VariantToObject<TDBConnectProperties>(Data);
    if (!changed)
        return;
    const bool lost = Subject == QLatin1String("server.lost");
    for (const std::unique_ptr<TTreeNode>& node : FModel->Root().Children) {
        const auto* view = dynamic_cast<const TServerViewItem*>(node->ViewItem.get());
        if (!view)
            continue;
        const IServerDataItemPtr server = view->Server();
        std::vector<IServerDataItemPtr> items{server};
        CollectServerItems(*node, items);
        if (std::none_of(items.begin(), items.end(),
                         [&](const IServerDataItemPtr& i) { return ConnectionOf(i) == changed; }))
            continue;
        TDBConnectProperties* own = ConnectionOf(server);
        if (lost) {
            // One broken link means the server went away: its other connections are as dead, and are
            // opened again at their own next use.
            for (const IServerDataItemPtr& item : items)
                GuardCall([&] { ConnectionOf(item)->CloseLost(); });
        } else if (own != changed && own->Lost()) {
            // Best effort, for the name's colour: a server that cannot be reached now stays shown closed,
            // and the operation that opened the other connection goes on undisturbed.
            try {
                own->Connect(QString());
            } catch (...) {
            }
        }
        FModel->NodeChanged(FModel->IndexOf(node.get()));
    }
}

TxmlNode* TTreeFrame::ServerLevel()
{
    if (!ProjectData || !ProjectData->XML())
        return nullptr;
    return ProjectData->XML()->GetNodeAttr("tree\\node", "class", "server");
}

bool TTreeFrame::HasDatabaseLevel()
{
    const TxmlNode* server = ServerLevel();
    return server && server->GetNodeAttr("node", "class", "database");
}

void TTreeFrame::LoadTree()
{
    TUpdatesOff updatesOff(Tree);
    std::vector<TTreeModel::TNewNode> nodes;
    std::exception_ptr failure;
    try {
        TServerProducer producer(nullptr);
        TxmlNode* level = ServerLevel();
        const std::unique_ptr<cmProducer::TDataList> servers = producer.Build();
        for (const IDataItemPtr& server : *servers)
            nodes.push_back({std::make_unique<TServerViewItem>(server), level});
    } catch (...) {
        // A list the tree cannot show leaves it empty.
        failure = std::current_exception();
        nodes.clear();
    }
    // A server still listed as it was keeps its node with everything built below it, so the tabs open on
    // its items stay in the tree's reach ("Disconnect" and "Remove" find them, a double click finds their
    // tab). Its element tells it (a detached server item has none), and its settings must be the same. The
    // popup's node goes with the reset (the persistent index becomes invalid).
    std::vector<const TTreeNode*> expanded;
    ExpandedNodes(QModelIndex(), expanded);
    std::vector<std::unique_ptr<TTreeNode>> dropped =
        FModel->ReloadTopLevel(std::move(nodes), [](const TTreeNode& Old, const TTreeModel::TNewNode& New) {
            const TxmlNode* element = ServerElement(Old.ViewItem.get());
            return element && element == ServerElement(New.ViewItem.get()) &&
                   SameSettings(*static_cast<TServerViewItem*>(Old.ViewItem.get())->Server()->GetConnect(),
                                *static_cast<TServerViewItem*>(New.ViewItem.get())->Server()->GetConnect());
        });
    Reexpand(QModelIndex(), expanded);
    Tree->setCurrentIndex(FModel->index(0, 0));
    FitColumn();
    // Servers no longer listed: their connections close for good, and the tabs on them learn it. The
    // dropped nodes (and the items no one else holds) go once the messages are out.
    std::vector<IServerDataItemPtr> detach;
    for (const std::unique_ptr<TTreeNode>& node : dropped)
        if (ServerElement(node->ViewItem.get())) {
            detach.push_back(static_cast<TServerViewItem*>(node->ViewItem.get())->Server());
            CollectServerItems(*node, detach);
        }
    DetachItems(detach);
    dropped.clear();
    if (failure)
        std::rethrow_exception(failure);
    UpdateEmptyState();
}

TxmlNode* TTreeFrame::ServerElement(const TViewItem* Item)
{
    const auto* server = dynamic_cast<const TServerViewItem*>(Item);
    return server ? server->Server()->GetNode() : nullptr;
}

void TTreeFrame::ExpandedNodes(const QModelIndex& Parent, std::vector<const TTreeNode*>& Nodes) const
{
    for (int row = 0; row < FModel->rowCount(Parent); ++row) {
        const QModelIndex index = FModel->index(row, 0, Parent);
        if (Tree->isExpanded(index))
            Nodes.push_back(FModel->Node(index));
        ExpandedNodes(index, Nodes);
    }
}

void TTreeFrame::Reexpand(const QModelIndex& Parent, const std::vector<const TTreeNode*>& Nodes)
{
    for (int row = 0; row < FModel->rowCount(Parent); ++row) {
        const QModelIndex index = FModel->index(row, 0, Parent);
        // Built already: expanding shows the children without asking anyone.
        if (std::find(Nodes.begin(), Nodes.end(), FModel->Node(index)) != Nodes.end())
            Tree->expand(index);
        Reexpand(index, Nodes);
    }
}

void TTreeFrame::FitColumn()
{
    Tree->header()->resizeSection(
        0, std::max(static_cast<QAbstractItemView*>(Tree)->sizeHintForColumn(0), Tree->viewport()->width()));
}

bool TTreeFrame::IsEmpty() const
{
    return FModel->Root().Children.empty();
}

void TTreeFrame::UpdateEmptyState()
{
    if (!IsEmpty()) {
        FStack->setCurrentWidget(Tree);
        delete FEmptyImage;
        FEmptyImage = nullptr;
        return;
    }
    if (!FEmptyImage) {
        FEmptyImage = new TPictureView(TreeImage, QMargins(32, 16, 32, 16), this);
        FEmptyImage->setObjectName(QStringLiteral("EmptyImage"));
        FStack->addWidget(FEmptyImage);
    }
    FStack->setCurrentWidget(FEmptyImage);
}

void TTreeFrame::TreeExpanded(const QModelIndex& Index)
{
    ExpandNode(Index);
}

void TTreeFrame::ExpandNode(const QModelIndex& Index)
{
    if (!Index.isValid() || !FModel->Node(Index)->Children.empty())
        return;
    // Producers publish while they work ("server.connect"), and what the subscribers do must not meet a
    // half-inserted row, so every level is built before a row is added.
    const QPersistentModelIndex target(Index);
    std::vector<TTreeModel::TNewNode> added;
    const auto finish = [&] {
        // Children of the levels built before a failure stay: the node then counts as built.
        if (!target.isValid())
            return;
        std::vector<IDataItemPtr> attached;
        for (const TTreeModel::TNewNode& n : added)
            if (const auto* item = dynamic_cast<const TDefaultViewItem*>(n.ViewItem.get()))
                if (Supports<IServerDataItem>(item->Data()))
                    attached.push_back(item->Data());
        {
            const TUpdatesOff updatesOff(Tree);
            FModel->AddNodes(target, std::move(added));
            // Qt shows the row expanded before the children exist: with none, it closes again, so the
            // next expansion asks once more.
            if (FModel->Node(target)->Children.empty())
                Tree->collapse(target);
            RefreshServerRow(target);
            FitColumn();
        }
        // Tabs that lost their item to a "Disconnect" may take up the new one.
        if (Bus)
            for (const IDataItemPtr& item : attached)
                Bus->Publish(QStringLiteral("server.attach"), ObjectToVariant(item));
    };
    try {
        TTreeNode* node = FModel->Node(Index);
        TxmlNode* scheme = node->Scheme; // the scheme outlives every node
        if (node->ViewItem->CanExpand())
            AddViewItems(node->ViewItem->Expand(), scheme, added);
        else if (!scheme)
            throw Exception(QStringLiteral("Can not expand node"));
        else
            // A subscriber may have reloaded the tree meanwhile: the node is looked up again each time.
            for (int i = 0; i < scheme->Count() && target.isValid(); ++i) {
                TxmlNode* level = scheme->Nodes(i);
                if (level->NodeType() == xnText && level->IsName("node"))
                    ExpandSchemeNode(FModel->Node(target), level, added);
            }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void TTreeFrame::ExpandSchemeNode(TTreeNode* Node, TxmlNode* Level, std::vector<TTreeModel::TNewNode>& Added)
{
    const QString className = Level->GetValues("class");
    const TDataProducerClass* cls = ClassManager->GetClassOf<TDataProducer, IDataItemPtr>(className);
    KV_ASSERT(cls, QStringLiteral("Can not find data producer for class \"%1\"").arg(className));
    auto* parent = dynamic_cast<TDefaultViewItem*>(Node->ViewItem.get());
    if (!parent)
        throw EInvalidCast();
    const std::unique_ptr<TDataProducer> producer = cls->Create(parent->Data());
    const std::unique_ptr<cmProducer::TDataList> items = producer->Build();
    std::unique_ptr<TViewList> views;
    if (TViewLink* link = DataViewManager->GetLink(className))
        views = link->Next(nullptr);
    if (!views)
        views = std::make_unique<TDefaultViewList>(nullptr, parent);
    views->Build(*items);
    AddViewItems(std::move(views), Level, Added);
}

void TTreeFrame::AddViewItems(std::unique_ptr<TViewList> List, TxmlNode* Scheme,
                              std::vector<TTreeModel::TNewNode>& Added)
{
    if (!List)
        return;
    for (std::unique_ptr<TViewItem>& item : List->TakeItems())
        Added.push_back({std::move(item), Scheme});
}

void TTreeFrame::RefreshServerRow(const QModelIndex& Index)
{
    QModelIndex top = Index;
    while (top.parent().isValid())
        top = top.parent();
    FModel->NodeChanged(top);
}

void TTreeFrame::TreeDblClick()
{
    const QModelIndex focused = Tree->FocusedNode();
    if (!focused.isValid())
        return;
    const TTreeNode* node = FModel->Node(focused);
    if (!node->Scheme || node->Scheme->GetValues("action").isEmpty())
        return;
    // Folders never open a tab.
    const auto* item = dynamic_cast<const TDefaultViewItem*>(node->ViewItem.get());
    if (!item || !Bus)
        return;
    Bus->Publish(QStringLiteral("request.frame"),
                 QVariantList{QStringLiteral("ObjectAction"), ObjectToVariant(item->Data()),
                              ObjectToVariant(node->Scheme)});
}

QModelIndex TTreeFrame::SQLEditorTarget() const
{
    const bool database = HasDatabaseLevel();
    for (QModelIndex i = Tree->FocusedNode(); i.isValid(); i = i.parent()) {
        const auto* item = dynamic_cast<const TDefaultViewItem*>(FModel->Node(i)->ViewItem.get());
        if (!item)
            continue; // a folder
        if (database ? bool(Supports<IDatabaseDataItem>(item->Data()))
                     : bool(Supports<IServerDataItem>(item->Data())))
            return i;
    }
    return {};
}

void TTreeFrame::RunSQLEditor()
{
    const QModelIndex target = SQLEditorTarget();
    if (!target.isValid() || !Bus)
        return;
    const TTreeNode* node = FModel->Node(target);
    const auto* item = static_cast<const TDefaultViewItem*>(node->ViewItem.get());
    Bus->Publish(QStringLiteral("request.frame"),
                 QVariantList{QStringLiteral("SQLEditor"), ObjectToVariant(item->Data()),
                              ObjectToVariant(node->Scheme)});
}

void TTreeFrame::TreePopup(const QPoint& Pos)
{
    const QModelIndex index = Tree->indexAt(Pos);
    if (!index.isValid() || !dynamic_cast<TServerViewItem*>(FModel->Node(index)->ViewItem.get()))
        return;
    FPopupNode = index;
    Tree->setCurrentIndex(index);
    // The SQL editor is asked for the focused node (the one just clicked): with a database level there
    // is none on a server row.
    miSQLEditor->setEnabled(SQLEditorTarget().isValid());
    pmServer->popup(Tree->viewport()->mapToGlobal(Pos));
}

TServerViewItem* TTreeFrame::PopupServer() const
{
    if (!FPopupNode.isValid())
        return nullptr;
    return dynamic_cast<TServerViewItem*>(FModel->Node(FPopupNode)->ViewItem.get());
}

void TTreeFrame::miSQLEditorClick()
{
    TServerViewItem* item = PopupServer();
    if (!item || !Bus)
        return;
    Bus->Publish(QStringLiteral("request.sql.editor"), ObjectToVariant(item->Server()->GetConnect()));
}

void TTreeFrame::DetachItems(const std::vector<IServerDataItemPtr>& Items)
{
    for (const IServerDataItemPtr& item : Items)
        item->Detach();
    if (!Bus)
        return;
    for (const IServerDataItemPtr& item : Items) {
        const QVariant connect = ObjectToVariant(item->GetConnect());
        Bus->Publish(QStringLiteral("server.disconnect"), connect);
        Bus->Publish(QStringLiteral("server.detach"), connect);
    }
}

void TTreeFrame::miDisconnectClick()
{
    TServerViewItem* item = PopupServer();
    if (!item)
        return;
    const QPersistentModelIndex node = FPopupNode;
    // Held here: the items and their connections stay valid until the messages are out.
    const IServerDataItemPtr server = item->Server();
    server->GetConnect()->Disconnect();
    std::vector<IServerDataItemPtr> dropped;
    CollectServerItems(*FModel->Node(node), dropped);
    DetachItems(dropped);
    if (node.isValid()) {
        FModel->DeleteChildren(node);
        // The button stays; the next expansion builds the children (and connects) again.
        Tree->collapse(node);
        FModel->NodeChanged(node);
    }
    if (Bus)
        Bus->Publish(QStringLiteral("server.disconnect"), ObjectToVariant(server->GetConnect()));
}

void TTreeFrame::miRemoveClick()
{
    TServerViewItem* item = PopupServer();
    if (!item)
        return;
    const IServerDataItemPtr server = item->Server();
    TxmlNode* element = server->GetNode();
    std::vector<IServerDataItemPtr> dropped{server};
    CollectServerItems(*FModel->Node(FPopupNode), dropped);
    DetachItems(dropped);

    // The element is taken out of the list and freed only once the list without it is written; a
    // failed write puts it back where it was.
    std::unique_ptr<TxmlNode> removed;
    TxmlNode* list = element ? element->Parent() : nullptr;
    int position = -1;
    if (list) {
        position = element->Index(false);
        removed = std::make_unique<TxmlNode>();
        removed->Add(element);
    }
    try {
        if (list)
            ProjectData->SaveServers();
    } catch (...) {
        list->Add(element);
        list->Move(list->Count() - 1, position);
        GuardCall([this] { LoadTree(); });
        throw;
    }
    LoadTree();
}

bool TTreeFrame::eventFilter(QObject* Watched, QEvent* Event)
{
    // "*" would expand every node below, connecting to every database of a server.
    if (Watched == Tree && Event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(Event)->key() == Qt::Key_Asterisk)
        return true;
    if (Watched == Tree && Event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(
            this, [this] { FitColumn(); }, Qt::QueuedConnection);
    return QWidget::eventFilter(Watched, Event);
}
