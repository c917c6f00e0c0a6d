#pragma once
// What the tests of the main window, the server window and the object tree share: a TDS test server with
// SQL Server's catalogue holding a small shop, server list entries, simple tab frames registered by the
// tests, a bus recorder, and helpers that find, expand and click tree nodes as a user would.

#include "BusRecorder.h"
#include "CatalogServer.h"
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"
#include "ShopFixture.h"
#include "TdsSql.h"

#include "DBConnectProp.h"
#include "DBProducer.h"
#include "MSSQLConnectProp.h"
#include "VirtualTrees.h"
#include "cmFrame.h"
#include "frTree.h"
#include "xXML.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>
#include <functional>

namespace windowtest {

using kelvaro::dbtest::AddServerElement;
using kelvaro::dbtest::TBusRecorder;
using kelvaro::dbtest::TCatalogServer;
using kelvaro::dbtest::TestLogin;
using kelvaro::dbtest::TestPassword;

// The small shop, its customers and orders filled in.
inline void CreateShop(TCatalogServer& s)
{
    kelvaro::dbtest::CreateSmallShop(s);
    s.Run("shop", R"(
INSERT INTO [dbo].[customer] VALUES (1, N'Alder & Co'), (2, N'Birchwood Ltd'), (3, N'Cedar Supplies')
GO
INSERT INTO [dbo].[orders] VALUES (1001, 1, '2024-03-04 09:15:00', 129.90), (1002, 3, '2024-03-05 14:02:00', 48.50),
  (1003, 2, '2024-03-07 11:40:00', 310.00), (1004, 1, '2024-03-08 16:25:00', NULL)
)");
}

// An object tab for tests: shows the columns of its table or view through the tab's connection, and
// accepts the item it was opened for.
class TColumnsFrame : public TCommonFrame {
public:
    explicit TColumnsFrame(QWidget* AOwner) : TCommonFrame(AOwner), FGrid(new QTreeWidget(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(FGrid);
        FGrid->setHeaderLabels({QStringLiteral("Column"), QStringLiteral("Type"), QStringLiteral("Null")});
        FGrid->setRootIsDecorated(false);
        FGrid->setFrameShape(QFrame::NoFrame);
    }
    bool Accept(const IDataItemPtr& DataItem, TxmlNode*) override { return DataItem == Item; }
    void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme) override
    {
        ++Opened;
        TCommonFrame::Open(DataItem, Scheme);
        Item = DataItem;
        SetCaption(DataItem->Caption());
        if (!Properties())
            return;
        const std::unique_ptr<TDBColumnList> columns = Properties()->GetColumns(DataItem->Caption());
        for (int i = 0; i < columns->Count(); ++i) {
            const TDBColumn& c = *columns->GetItem(i);
            FGrid->addTopLevelItem(new QTreeWidgetItem(
                {c.Field, c.Datatype, c.IsNull ? QStringLiteral("yes") : QStringLiteral("no")}));
        }
        FGrid->header()->resizeSections(QHeaderView::ResizeToContents);
    }
    int Rows() const { return FGrid->topLevelItemCount(); }

    IDataItemPtr Item;
    static inline int Opened = 0;

private:
    QTreeWidget* FGrid;
};

// An editor tab for tests: holds text the user typed, so a dropped connection only disables it.
class TEditorFrame : public TCommonFrame {
public:
    explicit TEditorFrame(QWidget* AOwner) : TCommonFrame(AOwner), Text(new QPlainTextEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(Text);
        Text->setPlainText(QStringLiteral("SELECT id, placed, total\nFROM orders\nWHERE total > 100"));
        if (Bus)
            Bus->Subscribe(QStringLiteral("server.disconnect"), MakeEvent(this, &TEditorFrame::Disconnected));
    }
    ~TEditorFrame() override
    {
        if (Bus)
            Bus->Unsubscribe(this);
    }
    bool Accept(const IDataItemPtr&, TxmlNode*) override { return true; }
    void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme) override
    {
        TCommonFrame::Open(DataItem, Scheme);
        SetCaption(QStringLiteral("SQL: ") + DataItem->Caption());
    }
    bool HoldsUserWork() const override { return true; }
    void Disconnected(IMessageBus*, const QString&, const QVariant& Data)
    {
        if (VariantToObject<TDBConnectProperties>(Data) == Properties())
            setEnabled(false);
    }

    QPlainTextEdit* Text;
};

// Registers a frame class under a name unless a class is registered under it already (the program's own
// frames, once they exist, take precedence for the names the tree asks for).
template <class T> void RegisterFrame(const QString& Name)
{
    if (!ClassManager->GetClass(Name))
        RegisterNamedClass(Name, FrameClassOf<T>());
}

// The child of Parent whose caption is Caption; invalid (and a failure) when there is none.
inline QModelIndex Child(const QAbstractItemModel& Model, const QModelIndex& Parent, const QString& Caption)
{
    for (int row = 0; row < Model.rowCount(Parent); ++row) {
        const QModelIndex i = Model.index(row, 0, Parent);
        if (i.data().toString() == Caption)
            return i;
    }
    ADD_FAILURE() << "no node " << Caption.toStdString() << " under "
                  << Parent.data().toString().toStdString();
    return {};
}

inline QStringList Captions(const QAbstractItemModel& Model, const QModelIndex& Parent)
{
    QStringList result;
    for (int row = 0; row < Model.rowCount(Parent); ++row)
        result << Model.index(row, 0, Parent).data().toString();
    return result;
}

// Expands the node as a click on its button does and answers whether it is expanded afterwards.
inline bool Expand(TVirtualStringTree* Tree, const QModelIndex& Index)
{
    Tree->scrollTo(Index);
    Tree->expand(Index);
    return Tree->isExpanded(Index);
}

// Expands the first top-level node and, below it, each node of the path of captions but the last, as clicks
// on their buttons do; answers the nodes from the top-level one to the path's end.
template <size_t N>
std::array<QModelIndex, N + 1> ExpandPath(TVirtualStringTree* Tree, const QString (&Path)[N])
{
    std::array<QModelIndex, N + 1> nodes;
    nodes[0] = Tree->model()->index(0, 0);
    for (size_t i = 0; i < N; ++i) {
        Expand(Tree, nodes[i]);
        nodes[i + 1] = Child(*Tree->model(), nodes[i], Path[i]);
    }
    return nodes;
}

// A double click on the node's caption.
inline void DoubleClick(TVirtualStringTree* Tree, const QModelIndex& Index)
{
    Tree->scrollTo(Index);
    const QPoint at = Tree->visualRect(Index).center();
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, at);
}

// A right click on the node: the context menu request the tree's popup answers.
inline void RightClick(TVirtualStringTree* Tree, const QModelIndex& Index)
{
    Tree->scrollTo(Index);
    const QPoint at = Tree->visualRect(Index).center();
    QTest::mouseClick(Tree->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, Tree->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree->viewport(), &event);
}

// Runs the event loop until Done holds or a few seconds have passed; answers Done.
inline bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!Done() && timer.elapsed() < Milliseconds)
        QTest::qWait(10);
    return Done();
}

// The console test with the catalogue server running and the project data module started.
class TShopTest : public TConsoleTest {
protected:
    TShopTest()
    {
        CreateShop(Server);
        Server.Start();
        StartProjectData();
    }

    TxmlNode* AddShopServer(const QString& Password = QString::fromLatin1(TestPassword))
    {
        return AddServerElement(Server.ServerName(), QString::fromLatin1(TestLogin), Password);
    }

    TCatalogServer Server;
};

} // namespace windowtest
