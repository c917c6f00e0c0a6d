#pragma once
// The statements run in one SQL editor tab, newest first: each row shows its number in a navy circle and
// the statement flattened to one line; a double click hands the focused row's statement back (OnSelect),
// and the tab puts it into its editor. The history lives in memory only and ends with its tab.
//
//     history->SetOnSelect([editor](QObject*, const QString& sql) { editor->SetSQL(sql); });
//     history->Add(sql);   // before running it

#include <QString>
#include <QWidget>
#include <functional>

class TVirtualDrawTree;
class TSQLHistoryModel;

// Called with the statement chosen by double click.
using THistorySelectEvent = std::function<void(QObject* Sender, const QString& SQL)>;

class TSQLHistoryFrame : public QWidget {
    Q_OBJECT

public:
    struct TNodeData {
        QString SQL;         // the statement exactly as it was run
        QString SQLPrepared; // its one-line form, as the row shows it
    };

    explicit TSQLHistoryFrame(QWidget* AOwner = nullptr);
    ~TSQLHistoryFrame() override;

    // Records a statement: an entry with exactly this text moves to the top unchanged; otherwise a new
    // entry goes first. Texts differing in letter case, blanks or line breaks are different entries.
    void Add(const QString& SQL);
    // The lines of the text (broken at CR LF, LF or CR), each trimmed and preceded by one blank.
    static QString MakeOneLine(const QString& SQL);

    int Count() const;
    // The entry in row Index, 0 at the top.
    const TNodeData& Node(int Index) const;

    const THistorySelectEvent& OnSelect() const { return FOnSelect; }
    void SetOnSelect(THistorySelectEvent Value) { FOnSelect = std::move(Value); }

    // Calls OnSelect with the focused row's statement; nothing without a focused row or a handler.
    void ViewDblClick();

    QSize sizeHint() const override;

    TVirtualDrawTree* View;

private:
    TSQLHistoryModel* FModel; // owned by this frame
    THistorySelectEvent FOnSelect;
};
