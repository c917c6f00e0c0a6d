/*
 * Makes the counted folders of the tree: a TDescriptionViewList wraps a whole non-empty data list
 * in one TDescriptionViewItem, whose expansion lists the items again one by one, and InitDataView
 * hooks that list class to the table, view and index links.
 */
#include "DataView.h"

TDescriptionViewItem::TDescriptionViewItem(const QString& ACaption, const cmProducer::TDataList& ADataList)
    : FCaption(ACaption), FDataList(std::make_unique<cmProducer::TDataList>())
{
    FDataList->AddList(ADataList);
}

TDescriptionViewItem::~TDescriptionViewItem() = default;

QString TDescriptionViewItem::Caption() const
{
    return FCaption + QStringLiteral(" (") + QString::number(FDataList->Count()) + QStringLiteral(")");
}

QString TDescriptionViewItem::ImageName() const
{
    return QStringLiteral("folder");
}

std::unique_ptr<TViewList> TDescriptionViewItem::Expand()
{
    // No link, and the folder itself as the item the new list hangs under.
    auto list = std::make_unique<TDefaultViewList>(nullptr, this);
    list->Build(*FDataList);
    return list;
}

void TDescriptionViewList::Build(const cmProducer::TDataList& DataList)
{
    if (DataList.Count() == 0)
        return;
    // With no link the caption is empty, so a folder of three items reads " (3)".
    AddItem(std::make_unique<TDescriptionViewItem>(Link() ? Link()->Caption() : QString(), DataList));
}

void InitDataView()
{
    RegisterNamedClass(QStringLiteral("DescriptionView"),
                       ClassOf<TDescriptionViewList, TViewList, TViewLink*, TViewItem*>());
    DataViewManager->AddLink(QStringLiteral("table"), QStringLiteral("Tables"))
        ->Add(QStringLiteral("DescriptionView"));
    DataViewManager->AddLink(QStringLiteral("view"), QStringLiteral("Views"))
        ->Add(QStringLiteral("DescriptionView"));
    DataViewManager->AddLink(QStringLiteral("index"), QStringLiteral("Indexes"))
        ->Add(QStringLiteral("DescriptionView"));
}
