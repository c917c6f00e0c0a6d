#pragma once
// The program's unit table: the global managers and every class registration, made in one explicit
// place and order (each unit after the units it uses), and taken down again in reverse.

// Creates the class registry, the property, wizard and view managers, then registers the producers,
// the view lists and links, the connection class, the server item class, the frames and the wizard page.
void InitializeUnits();
// Frees the managers again (after the windows and data modules are gone).
void FinalizeUnits();

// Does both for the lifetime of a scope (main, a test).
class TUnitsScope {
public:
    TUnitsScope() { InitializeUnits(); }
    ~TUnitsScope() { FinalizeUnits(); }
    TUnitsScope(const TUnitsScope&) = delete;
    TUnitsScope& operator=(const TUnitsScope&) = delete;
};
