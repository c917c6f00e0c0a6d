/*
 * Base for wizard pages that edit connection properties: Load copies the wizard's settings object
 * into the page's controls, and Save copies the controls back into it.
 */
#include "frDBCustomConnect.h"

#include "cmProducer.h"

TDBCustomConnectFrame::TDBCustomConnectFrame(QWidget* AOwner) : TCommonWizardFrame(AOwner)
{
    resize(332, 282);
}

TDBConnectProperties* TDBCustomConnectFrame::Properties() const
{
    auto* properties = qobject_cast<TDBConnectProperties*>(TCommonWizardFrame::Properties());
    if (!properties)
        throw EInvalidCast();
    return properties;
}

void TDBCustomConnectFrame::Load()
{
    // Properties is checked before any control is read or written, so a settings object of another
    // class fails before anything is copied.
    PropertiesToControls(Properties());
}

void TDBCustomConnectFrame::Save()
{
    ControlsToProperties(Properties());
}
