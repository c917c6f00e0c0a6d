#pragma once
// The common ground of the object tab tests: a shop database on the TDS test server (tables with keys,
// indexes, a foreign key, triggers, defaults, comments and NULLs, a view, awkward names, tables to page
// through), the tree's items for it made by the real producers, and object tabs opened on them inside a
// tab control as the main window holds them.

#include "CatalogServer.h"
#include "ConsoleTestSupport.h"
#include "DialogTestSupport.h"
#include "ShopFixture.h"
#include "TdsSql.h"

#include "DBProducer.h"
#include "MSSQLConnectProp.h"
#include "cmTableGrid.h"
#include "frAction.h"
#include "xXML.h"

#include <QApplication>
#include <QBuffer>
#include <QTabWidget>
#include <QVBoxLayout>

#include <string>

namespace objtab {

using kelvaro::dbtest::TCatalogServer;

// A table in another schema with a name that needs quoting in every way, holding non-ASCII text.
inline const QString AwkwardTable = QString::fromUtf8("sales.Kun]den 'ä\" ö");

inline void CreateShop(TCatalogServer& s, int PagedRows = 250)
{
    s.AddDatabase("shop");
    s.AddSchema("shop", "sales");
    s.Run("shop", R"(
CREATE TABLE [dbo].[customer] (
  [id] int NOT NULL,
  [name] nvarchar(50) NOT NULL,
  [city] nvarchar(40) NULL,
  [born] date NULL,
  CONSTRAINT [PK_customer] PRIMARY KEY ([id])
)
GO
CREATE UNIQUE INDEX [UX_customer_name] ON [dbo].[customer] ([name])
GO
CREATE TABLE [dbo].[order line] (
  [order id] int NOT NULL,
  [line] smallint NOT NULL,
  [qty] int NOT NULL CONSTRAINT [DF_order line_qty] DEFAULT ((1)),
  [price] decimal(10,2) NULL,
  [customer] int NULL,
  CONSTRAINT [PK_order line] PRIMARY KEY ([order id], [line]),
  CONSTRAINT [FK_order line_customer] FOREIGN KEY ([customer]) REFERENCES [dbo].[customer] ([id]) ON DELETE CASCADE
)
GO
CREATE INDEX [IX_price] ON [dbo].[order line] ([price] DESC, [qty])
GO
CREATE TABLE [sales].[Kun]]den 'ä" ö] ([Nr ü] int NOT NULL PRIMARY KEY, [Stadt] nvarchar(40) NULL)
GO
INSERT INTO [sales].[Kun]]den 'ä" ö] VALUES (1, N'Köln'), (2, NULL), (3, N'Zürich')
GO
CREATE TABLE [dbo].[empty] ([x] int NULL)
GO
CREATE TABLE [dbo].[hundred] ([k] int NOT NULL PRIMARY KEY)
GO
INSERT INTO [dbo].[customer] VALUES (1, N'Åsa Öberg', N'Malmö', '1984-03-01'), (2, N'Jürgen Groß', NULL, NULL),
  (3, N'Zoë Łukasz', N'Kraków', '1990-12-24'), (4, N'Ana', N'São Paulo', NULL)
)");
    std::string hundred,
        paged = "CREATE TABLE [dbo].[paged] ([k] int NOT NULL PRIMARY KEY, [v] nvarchar(20) NULL)\nGO\n";
    for (int i = 0; i < 100; ++i)
        hundred += (i ? ", (" : "INSERT INTO [dbo].[hundred] VALUES (") + std::to_string(i) + ")";
    for (int i = 0; i < PagedRows; ++i)
        paged += (i % 50 ? ", (" : "\nGO\nINSERT INTO [dbo].[paged] VALUES (") + std::to_string(i) +
                 ", N'row " + std::to_string(i) + "')";
    s.Run("shop", hundred);
    s.Run("shop", paged);
    kelvaro::dbtest::AddOrderLineObjects(s);
}

// The rows of a grid as its cells' texts, the row number included.
inline QList<QStringList> GridTexts(const TDataGrid* Grid)
{
    QList<QStringList> rows;
    for (int row = 0; row < Grid->RootNodeCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < Grid->ColumnCount(); ++column)
            cells << Grid->CellText(Grid->Node(row), column);
        rows << cells;
    }
    return rows;
}

inline QStringList GridCaptions(const TDataGrid* Grid)
{
    QStringList captions;
    for (int column = 0; column < Grid->ColumnCount(); ++column)
        captions << Grid->Column(column)->Text();
    return captions;
}

class TObjectTabTest : public TConsoleTest {
protected:
    explicit TObjectTabTest(int PagedRows = 250)
    {
        CreateShop(Server, PagedRows);
        Server.Start();
        StartProjectData();
        kelvaro::dbtest::AddServerElement(Server.ServerName(),
                                          QString::fromLatin1(kelvaro::dbtest::TestLogin),
                                          QString::fromLatin1(kelvaro::dbtest::TestPassword));
        Tabs.resize(1000, 700);
    }

    ~TObjectTabTest() override
    {
        // Tabs and items go before the server they are connected to.
        while (Tabs.count())
            delete Tabs.widget(0);
        Items.clear();
    }

    // The server item of the test server, as the tree's top level makes it.
    IDataItemPtr ServerItem()
    {
        if (!FServerItem) {
            TServerProducer producer(nullptr);
            FServerItem = producer.Build()->GetItem(0);
            Items.push_back(FServerItem);
        }
        return FServerItem;
    }
    // A child of Parent made by the producer registered under Class, found by its caption.
    IDataItemPtr Child(const IDataItemPtr& Parent, const QString& Class, const QString& Caption)
    {
        const std::unique_ptr<cmProducer::TDataList> children = CreateDataProducer(Class, Parent)->Build();
        for (const IDataItemPtr& item : *children)
            if (item->Caption() == Caption) {
                Items.push_back(item);
                return item;
            }
        ADD_FAILURE() << "no " << Class.toStdString() << " " << Caption.toStdString();
        return nullptr;
    }
    IDataItemPtr Shop() { return Child(ServerItem(), QStringLiteral("database"), QStringLiteral("shop")); }
    IDataItemPtr Table(const QString& Name) { return Child(Shop(), QStringLiteral("table"), Name); }
    IDataItemPtr View(const QString& Name) { return Child(Shop(), QStringLiteral("view"), Name); }

    // The scheme's tree node of a level ("table", "view", ...).
    TxmlNode* SchemeNode(const QString& Class)
    {
        return Data->XML()->FindNodeByAttrRecursive(QStringLiteral("node"), QStringLiteral("class"), Class);
    }

    // Replaces the scheme's "actions" section with the given XML text.
    void SetActions(const QByteArray& Xml)
    {
        if (TxmlNode* old = Data->XML()->FindNode("actions"))
            Data->XML()->Delete(old);
        TxmlNode parsed;
        QBuffer buffer;
        buffer.setData(Xml);
        buffer.open(QIODevice::ReadOnly);
        TxmlParser(&parsed).LoadFromStream(buffer);
        while (parsed.Count())
            Data->XML()->Add(parsed.Nodes(0));
    }

    // A new tab holding a new object tab frame, as the main window adds it; the frame is not opened yet.
    TActionFrame* AddTab()
    {
        auto* page = new QWidget;
        Tabs.addTab(page, QString());
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* frame = new TActionFrame(page);
        layout->addWidget(frame);
        Tabs.setCurrentWidget(page);
        return frame;
    }
    // A new tab opened on the item with the scheme node of its level.
    TActionFrame* OpenTab(const IDataItemPtr& Item, const QString& Level)
    {
        TActionFrame* frame = AddTab();
        frame->Open(Item, SchemeNode(Level));
        return frame;
    }

    // The frame of the page captioned Caption, searched through every level of the frame's tabs.
    template <class T = TCommonTableFrame> T* Page(TActionFrame* Frame, const QString& Caption)
    {
        for (QTabWidget* tabs : Frame->findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                if (tabs->tabText(i) == Caption)
                    if (auto* item = qobject_cast<TActionFrame::TPageItem*>(tabs->widget(i)))
                        return dynamic_cast<T*>(item->Frame);
        return nullptr;
    }

    TCatalogServer Server;
    std::vector<IDataItemPtr> Items;
    QTabWidget Tabs;

private:
    IDataItemPtr FServerItem;
};

} // namespace objtab
