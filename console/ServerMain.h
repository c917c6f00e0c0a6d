#pragma once
// The window the program runs: the main window with a toolbar above the object tree whose "Add" button
// registers a new server through the connection wizard.

#include "Main.h"

class QToolBar;

class TServerMainForm : public TMainForm {
    Q_OBJECT

public:
    explicit TServerMainForm(QWidget* Parent = nullptr);
    ~TServerMainForm() override;

    // "Add": runs the connection wizard on a new connection object and, when the user finishes it with a
    // server that is not listed yet (in any letter case), appends it to the server list, writes the list
    // and announces "servers.change". A list that cannot be written is left as it was.
    void bnServerAddClick();

    QToolBar* tbTree;
    QAction* bnServerAdd;
    QAction* bnServerRemove;
    QAction* si2;
    QAction* bnServerShowAll;
};
