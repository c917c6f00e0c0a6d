#include "cmDDL.h"

#include "frSQLEditor.h"

#include <QVBoxLayout>

TCommonDDLFrame::TCommonDDLFrame(QWidget* AOwner)
    : TCommonTableFrame(AOwner), Editor(new TSQLEditorFrame(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Editor);
    // A script names its tables anywhere, not only after "from"; and nothing is typed here to complete.
    Editor->SetLexerVariant(lvAnywhere);
    Editor->SetCompletionEnabled(false);
}

TCommonDDLFrame::~TCommonDDLFrame() = default;

void TCommonDDLFrame::Init()
{
    TCommonTableFrame::Init();
    Editor->SetProperties(Properties());
    Editor->SetReadOnly(true);
}

void TCommonDDLFrame::DoRefresh()
{
    Editor->SetSQL(Properties()->GetMetaSQL(MetadataKind(), TableName()));
}
