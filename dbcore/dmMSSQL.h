#pragma once
// The SQL Server product's data module: the project data module with the scheme "MSSQL".

#include "dmProject.h"

class TMSSQLProjectData : public TProjectData {
    Q_OBJECT

public:
    using TProjectData::TProjectData;
    void InitScheme() override;
};
