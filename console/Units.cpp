#include "Units.h"

#include "ClassMan.h"
#include "DBProducer.h"
#include "DataView.h"
#include "MSSQLConnectProp.h"
#include "MSSQLData.h"
#include "PropMan.h"
#include "WizardMan.h"
#include "cmDataView.h"
#include "frAction.h"
#include "frDBWizardConnect.h"
#include "frSQLEdit.h"
#include "frTableColumns.h"
#include "frTableDDL.h"
#include "frTableData.h"
#include "frTableForeignKeys.h"
#include "frTableIndexes.h"
#include "frTableTriggers.h"
#include "frViewColumns.h"
#include "frViewDDL.h"

void InitializeUnits()
{
    // Framework: the registries the later units fill.
    CreateClassManager();
    PropManInitialize();
    WizardManInitialize();
    // Database core.
    InitDBProducer();
    CreateDataViewManager();
    InitDataView();
    InitMSSQLConnectProp();
    InitMSSQLData();
    // Console.
    // The frames, in the order "SQLEditor", "ObjectAction", then the object tab's pages.
    InitSQLEdit();
    InitActionFrame();
    InitTableDataFrame();
    InitTableColumnsFrame();
    InitViewColumnsFrame();
    InitTableIndexesFrame();
    InitTableTriggersFrame();
    InitTableForeignKeysFrame();
    InitTableDDLFrame();
    InitViewDDLFrame();
    // The wizard page.
    InitDBWizardConnect();
}

void FinalizeUnits()
{
    FreeDataViewManager();
    WizardManFinalize();
    PropManFinalize();
    FreeClassManager();
}
