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
#include "frTableColumns.h"
#include "frTableForeignKeys.h"
#include "frTableIndexes.h"
#include "frViewColumns.h"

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
    InitActionFrame();
    InitTableColumnsFrame();
    InitViewColumnsFrame();
    InitTableIndexesFrame();
    InitTableForeignKeysFrame();
}

void FinalizeUnits()
{
    FreeDataViewManager();
    WizardManFinalize();
    PropManFinalize();
    FreeClassManager();
}
