#pragma once
// The base of wizard pages that edit a connection-properties object: the wizard's settings object is
// taken as a TDBConnectProperties, and Load and Save copy it into and out of the page's controls.

#include "DBConnectProp.h"
#include "cmWizardFrame.h"

class TDBCustomConnectFrame : public TCommonWizardFrame {
    Q_OBJECT

public:
    explicit TDBCustomConnectFrame(QWidget* AOwner = nullptr);

    // The wizard's settings object as a connection-properties object; any other object fails with
    // "Invalid class typecast".
    TDBConnectProperties* Properties() const override;

    void Load() override;
    void Save() override;
};
