#pragma once
// The SQL that creates the tab's table.

#include "cmDDL.h"

class TTableDDLFrame : public TCommonDDLFrame {
    Q_OBJECT

public:
    using TCommonDDLFrame::TCommonDDLFrame;

protected:
    TDBMetadata MetadataKind() const override { return dbmTable; }
};

// Start-up registration of the unit: TTableDDLFrame as "TableDDL".
void InitTableDDLFrame();
