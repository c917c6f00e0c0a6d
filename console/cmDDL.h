#pragma once
// The DDL pages: the SQL text that defines the tab's object, in a read-only SQL editor.

#include "DBConnectProp.h"
#include "cmTableFrame.h"

class TSQLEditorFrame;

class TCommonDDLFrame : public TCommonTableFrame {
    Q_OBJECT

public:
    explicit TCommonDDLFrame(QWidget* AOwner = nullptr);
    ~TCommonDDLFrame() override;

    // The engine's keywords for the highlighting; the text cannot be edited.
    void Init() override;
    // Reads the object's SQL; the text shown stays when that fails.
    void DoRefresh() override;

    TSQLEditorFrame* Editor; // a child widget filling the page

protected:
    // The kind of object the page shows.
    virtual TDBMetadata MetadataKind() const = 0;
};
