#pragma once
// What several tests put on the catalogue server and into the project data: the small "shop" of the
// object tree tests, the objects that hang on the "order line" table of the object tab tests, and a
// server element as the server window's Add command writes it.

#include "CatalogServer.h"

#include <QString>
#include <string>

class TxmlNode;

namespace kelvaro::dbtest {

// Two databases: "shop" with customer (a unique index on its name), orders (an index on placed, descending,
// and customer), stock and the view "recent orders"; and "empty". MoreOrderColumns: column definitions,
// each followed by a comma, that orders holds after its total.
void CreateSmallShop(TCatalogServer& Server, const std::string& MoreOrderColumns = {});

// On [dbo].[order line] of "shop" (columns [order id] and [qty] at least): the view "big orders", the
// description of qty, and the triggers trg_audit (after insert and update) and trg_keep (instead of delete).
void AddOrderLineObjects(TCatalogServer& Server);

// A server element in the project data's server list, as the server window's Add command writes it.
TxmlNode* AddServerElement(const QString& Name, const QString& Login, const QString& Password);

} // namespace kelvaro::dbtest
