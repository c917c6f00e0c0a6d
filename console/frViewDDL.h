#pragma once
// The SQL that creates the tab's view.

#include "cmDDL.h"

class TViewDDLFrame : public TCommonDDLFrame {
    Q_OBJECT

public:
    using TCommonDDLFrame::TCommonDDLFrame;

protected:
    TDBMetadata MetadataKind() const override { return dbmView; }
};

// Start-up registration of the unit: TViewDDLFrame as "ViewDDL".
void InitViewDDLFrame();
