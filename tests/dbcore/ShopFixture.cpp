/*
 * Builds fixtures that several tests share. Some put catalogue objects on the test server through
 * its AddDatabase, Run, AddView, SetComment and AddTrigger calls. One adds a server element to the
 * project data's server list. CreateSmallShop adds the "shop" database that AddOrderLineObjects
 * writes into. The view and triggers of AddOrderLineObjects name a [dbo].[order line] table that
 * CreateSmallShop does not create, so the caller supplies it.
 */
#include "ShopFixture.h"

#include "AnsiText.h"
#include "MSSQLConnectProp.h"
#include "dmProject.h"
#include "xXML.h"

namespace kelvaro::dbtest {

void CreateSmallShop(TCatalogServer& Server, const std::string& MoreOrderColumns)
{
    Server.AddDatabase("shop");
    Server.AddDatabase("empty");
    // The script is one text joined around MoreOrderColumns, which lands right after the line of
    // [total] (itself ending in a comma) and before the CONSTRAINT line. Each extra definition
    // must therefore end with a comma. Example: "  [serial] bigint NULL," gives total, serial,
    // then the primary key.
    Server.Run("shop", R"(
CREATE TABLE [dbo].[customer] (
  [id] int NOT NULL,
  [name] nvarchar(50) NOT NULL,
  CONSTRAINT [PK_customer] PRIMARY KEY ([id])
)
GO
CREATE UNIQUE INDEX [UX_customer_name] ON [dbo].[customer] ([name])
GO
CREATE TABLE [dbo].[orders] (
  [id] int NOT NULL,
  [customer] int NOT NULL,
  [placed] datetime NOT NULL,
  [total] numeric(18,2) NULL,
)" + MoreOrderColumns + R"(
  CONSTRAINT [PK_orders] PRIMARY KEY ([id])
)
GO
CREATE INDEX [IX_orders_placed] ON [dbo].[orders] ([placed] DESC, [customer])
GO
CREATE TABLE [dbo].[stock] ([sku] char(8) NULL)
)");
    // The view selects from orders, so it is added after the script that creates that table.
    Server.AddView("shop", "CREATE VIEW [dbo].[recent orders] AS SELECT [id], [placed] FROM [dbo].[orders]");
}

void AddOrderLineObjects(TCatalogServer& Server)
{
    Server.AddView(
        "shop",
        "CREATE VIEW [dbo].[big orders] AS\n"
        "SELECT [order id], [qty], [qty] * 2 AS [double qty] FROM [dbo].[order line] WHERE [qty] > 10");
    Server.SetComment("shop", "dbo", "order line", "qty", "Quantity ordered");
    Server.AddTrigger("shop", "dbo", "order line", "trg_audit", false, {"UPDATE", "INSERT"},
                      "CREATE TRIGGER [dbo].[trg_audit] ON [dbo].[order line] AFTER INSERT, UPDATE AS\n"
                      "BEGIN\n  SET NOCOUNT ON;\nEND");
    Server.AddTrigger("shop", "dbo", "order line", "trg_keep", true, {"DELETE"},
                      "CREATE TRIGGER [dbo].[trg_keep] ON [dbo].[order line] INSTEAD OF DELETE AS\n"
                      "BEGIN\n  RAISERROR('Lines are kept', 16, 1);\nEND");
}

TxmlNode* AddServerElement(const QString& Name, const QString& Login, const QString& Password)
{
    // Looks for an existing "servers" list first, so repeated calls put every element into the
    // same list instead of adding one list per call.
    TxmlNode* list = ProjectData->Servers()->FindNode("servers");
    if (!list)
        list = ProjectData->Servers()->Add("servers");
    TxmlNode* node = list->Add("server");
    node->SetValues("class", ProjectData->DefaultServerClass());
    // Setting server before Save fixes its place right after class. Save overwrites an attribute
    // that exists in place and appends the rest, as the DBConnectProp tests check.
    node->SetValues("server", AnsiToWide(Name.toUtf8()));
    TMSSQLConnectProperties props;
    props.SetServer(Name);
    props.SetLogin(Login);
    props.SetPassword(Password);
    // Save writes the connection settings as attributes of this element, next to class.
    props.Save(node);
    return node;
}

} // namespace kelvaro::dbtest
