#include "Units.h"

#include "ClassMan.h"
#include "DBProducer.h"
#include "DataView.h"
#include "MSSQLConnectProp.h"
#include "MSSQLData.h"
#include "PropMan.h"
#include "WizardMan.h"
#include "cmDataView.h"
#include "frDBWizardConnect.h"
#include "frSQLEdit.h"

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
    InitSQLEdit();
    InitDBWizardConnect();
}

void FinalizeUnits()
{
    FreeDataViewManager();
    WizardManFinalize();
    PropManFinalize();
    FreeClassManager();
}
