#pragma once
// The reusable SQL text control: a QScintilla editor with the SQL lexer (highlighting in ten styles,
// folding of sections and comments), line numbers, the caret's line tinted, a status line with the caret
// position and the insert mode, zoom with exactly Ctrl and the mouse wheel, and a popup of the
// connection's table names where a table name goes. The SQL editor tab embeds one for the text it runs
// (table list off); the DDL pages show an object's SQL in a read-only one; the trigger page edits a
// trigger's text in one with the table list on.
//
//     auto* editor = new TSQLEditorFrame(parent);
//     editor->SetProperties(connection);      // also loads the connection's keywords
//     editor->SetLexerVariant(lvAnywhere);
//     editor->SetSQL(text);
//
// Positions inside QScintilla are UTF-8 byte offsets; everything this class offers counts characters.

#include "SQLIncremental.h"

#include <QColor>
#include <QStringList>
#include <QWidget>
#include <memory>

class QLabel;
class QStatusBar;
class QWheelEvent;
class QsciScintilla;
class TDBConnectProperties;
class TSQLSyntaxLexer;
class TWideStringHash;

class TSQLEditorFrame : public QWidget {
    Q_OBJECT

public:
    explicit TSQLEditorFrame(QWidget* AOwner = nullptr);
    ~TSQLEditorFrame() override;

    // The connection whose keywords the lexer uses and whose tables the popup offers; not owned.
    TDBConnectProperties* Properties() const { return FProperties; }
    // Stores the connection and replaces the lexer's keywords with its Keywords() split at ";".
    void SetProperties(TDBConnectProperties* Value);

    // The whole text.
    QString SQL() const;
    void SetSQL(const QString& Value);

    void SetReadOnly(bool Value);
    void SetLexerVariant(TSQLLexerVariant Value);
    TSQLLexerVariant LexerVariant() const;
    // Whether typing may open the table-name popup (on by default).
    void SetCompletionEnabled(bool Value);
    bool CompletionEnabled() const { return FCompletionEnabled; }

    // The size in points of the text and of every style; line numbers one point smaller.
    void SetFontSize(int Size);
    int FontSize() const { return FFontSize; }
    // The colour behind the text; the window colour by default (the SQL tab greys a disabled editor).
    void SetEditorColor(const QColor& Value);
    QColor EditorColor() const { return FEditorColor; }

    // The fold buttons of the gutter (a minus and a plus button) and the gutter's colour.
    void BuildGutterButtons();

    // The table names of the connection, fetched once. A failed fetch raises and leaves nothing cached.
    // It is not tried again on every key typed (each try may wait for the login timeout of a server that
    // is gone): only once the connection is open after failing closed, or after RetryTableList.
    void LoadTables();
    // Lets the next popup fetch the table names again after a failure; what the user does that should
    // reach the server again (a refresh, the editor enabled again) calls it.
    void RetryTableList() { FTableListFailed = false; }
    // Fills Strings with every table name, in the order the connection gave them.
    void FillTableList(QStringList& Strings);
    // The popup's list for the caret at a character offset: every table name where a table name goes,
    // otherwise nothing. Offers nothing while the table list is switched off.
    QStringList acpTablesGetAutoCompleteList(int CaretOffset);

    // The lexer's full view of the current text (tokens and ranges), built from the whole text.
    TSQLAnalysis Analysis() const;
    // The lexer's view as it follows the changes, which styling, folding and completion ask.
    const TSQLIncrementalAnalysis& LiveAnalysis() const;
    // The caret as a character offset into SQL().
    int CaretOffset() const;

    QsciScintilla* Editor;
    QStatusBar* StatusBar;
    QLabel* liPos;
    QLabel* liMode;
    QLabel* liModified;

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void EditorCaretPosChanged();
    void EditorChange();
    // Length bytes inserted at the byte position Position.
    void EditorModified(int Position, int ModificationType, int Length);
    // True when the wheel event was taken (zoom, or passed on as a plain scroll).
    bool EditorMouseWheel(QWheelEvent* Event);
    void FollowAssistiveTechnology();
    void ShowTableList();
    void UpdateLineNumberWidth();

    TSQLSyntaxLexer* FLexer; // owned by the editor widget
    TDBConnectProperties* FProperties = nullptr;
    std::unique_ptr<TWideStringHash> FTables;
    bool FCompletionEnabled = true;
    bool FForwardingWheel = false;
    bool FSettingText = false;
    bool FTableListPending = false;
    // The last fetch of the table names failed; and it left the connection closed.
    bool FTableListFailed = false;
    bool FTableListFailedClosed = false;
    int FFontSize = 10;
    int FLineCount = 0; // the lines the line numbers' width was made for
    QColor FEditorColor;
    QColor FGutterColor;
};
