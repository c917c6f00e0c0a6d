#pragma once
// The object tab: one table, view or server shown as detail pages in tab controls, possibly nested. Which
// pages a tab has comes from the scheme's "actions" section: the tree node's "action" attribute names an
// "action" element, whose "page" elements name page classes of the registry (cmTableFrame.h) or, with a
// leading "@", only group the pages below them. Tab controls alternate their tabs top and bottom level
// by level.

#include "cmFrame.h"

#include <QString>
#include <QWidget>

class QTabWidget;
class TCommonTableFrame;

namespace frAction {

// One tab of an object tab's tab controls; the widget is the tab's sheet. It holds the page frame, the
// nested tab control of the page's own pages, or both (both filling the sheet).
class TPageItem : public QWidget {
    Q_OBJECT

public:
    explicit TPageItem(QWidget* AParent = nullptr);

    // Places a widget on the sheet, filling it.
    void Place(QWidget* Widget);

    TCommonTableFrame* Frame = nullptr; // a child of the sheet; none for a group page
    TxmlNode* Node = nullptr;           // the scheme's "page" element
};

} // namespace frAction

class TActionFrame : public TCommonFrame {
    Q_OBJECT

public:
    using TPageItem = frAction::TPageItem;

    explicit TActionFrame(QWidget* AOwner = nullptr);
    ~TActionFrame() override;

    // True when the item's object item has exactly the caption this tab shows (compared with case).
    bool Accept(const IDataItemPtr& DataItem, TxmlNode* Scheme) override;
    // Takes the connection and picture (TCommonFrame::Open), the object's name as the tab's caption, then
    // builds the pages of the scheme's action named by Scheme's "action" attribute. Raises "Action <name>
    // not defined" when the scheme has no such action; an error of a page ends the build at that page and
    // leaves through here, the pages before it staying.
    void Open(const IDataItemPtr& DataItem, TxmlNode* Scheme) override;
    // Builds the pages of an "action" element with painting suspended.
    void Build(TxmlNode* Node);
    // Always true; there is nothing to go to inside an object tab.
    bool Go(const QString& Path);

    // The caption of the object item the tab shows.
    const QString& ObjectName() const { return FObjectName; }
    // The top tab control; none before Build.
    QTabWidget* Pages() const { return FPages; }

    // The first item from DataItem upwards that an object tab shows (a server, table or view); null when
    // there is none.
    static IDataItemPtr FindObjectItem(const IDataItemPtr& DataItem);

private:
    void BuildPages(QWidget* Parent, TxmlNode* Node, bool Top);

    QString FObjectName;
    QTabWidget* FPages = nullptr; // a child widget
};

// Start-up registration of the object tab unit: TActionFrame as "ObjectAction".
void InitActionFrame();
