/*
 * Gives every detail page access to the object tab that holds it. The tab is found on first use by
 * walking up the parent widgets and is then kept in a QPointer. The connection and the object name
 * are read through that tab.
 */
#include "cmTableFrame.h"

#include "Exceptions.h"
#include "frAction.h"

TCommonTableFrame::TCommonTableFrame(QWidget* AOwner) : QWidget(AOwner) {}

TCommonTableFrame::~TCommonTableFrame() = default;

void TCommonTableFrame::Init() {}

void TCommonTableFrame::AfterConstruction() {}

void TCommonTableFrame::CheckOwnerFrame()
{
    if (FOwnerFrame)
        return;
    TActionFrame* found = nullptr;
    // The nearest TActionFrame ancestor wins. The QPointer turns null if that tab is destroyed, so
    // the next call searches again.
    for (QWidget* w = parentWidget(); w && !found; w = w->parentWidget())
        found = qobject_cast<TActionFrame*>(w);
    KV_ASSERT(found, QStringLiteral("Owner frame is invalid"));
    FOwnerFrame = found;
}

TActionFrame* TCommonTableFrame::OwnerFrame()
{
    CheckOwnerFrame();
    return FOwnerFrame;
}

TDBConnectProperties* TCommonTableFrame::Properties()
{
    TDBConnectProperties* props = OwnerFrame()->Properties();
    // An object tab that was never opened has no connection; say so rather than crash.
    KV_ASSERT(props, QStringLiteral("Properties is nil"));
    return props;
}

QString TCommonTableFrame::TableName()
{
    return OwnerFrame()->ObjectName();
}
