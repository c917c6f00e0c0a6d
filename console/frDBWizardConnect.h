#pragma once
// The connection page of the connection wizard: the server (chosen from the servers the engine binding
// finds, or typed), the login and password or Windows authentication, and a "Test" button that tries the
// connection. It edits the wizard's connection-properties object; the server window's Add command runs it
// on a new one.

#include "StdControls.h"
#include "frDBCustomConnect.h"

#include <QStringList>
#include <optional>

class QLabel;
class QPushButton;

class TDBWizardConnectFrame : public TDBCustomConnectFrame {
    Q_OBJECT

public:
    explicit TDBWizardConnectFrame(QWidget* AOwner = nullptr);

    // Binds Server, Login, Password and WinAuthentication to their controls.
    void InitFrame() override;
    // The properties into the controls; then, for an object without a server, the server list is fetched
    // and its first name proposed (the object keeps its empty server until the page is saved); the login
    // controls follow the check box.
    void Load() override;
    // The controls into the properties, then refuses what cannot make a connection: a server name that
    // is blank, or no login without Windows authentication. The wizard's Start and the page's own
    // commands save through it; a change typed in a control saves without the check.
    void Save() override;

    // Fetches the server list into the server drop-down, once per page: later calls do nothing.
    void LoadServers();
    // The list fetched by LoadServers; none before.
    const std::optional<QStringList>& Servers() const { return FServers; }

    // The controls' handlers, called by the controls through the application's error handling; called
    // directly they raise.
    void edServerNameDropDown();
    // A change of the server, login or database text: save, then let the wizard recompute its buttons.
    void edDatabaseChange();
    // Login and password are usable exactly when Windows authentication is off; outside Load the change
    // is saved.
    void cbWinAuthClick();
    // Saves, connects without choosing a database, says whether that worked and disconnects again. No
    // error of saving or connecting leaves it: its text is shown instead.
    void bnTestSourceClick();
    // Connects without choosing a database and lists the server's databases in the database drop-down.
    void edDatabaseDropDown();

    QLabel* Label2;
    TSpTBXComboBox* edServerName;
    QLabel* lbSourceLogin;
    TSpTBXEdit* edLogin;
    QLabel* lbSourcePassword;
    TSpTBXEdit* edPassword;
    QPushButton* bnTestSource;
    TSpTBXCheckBox* cbWinAuth;
    // The database choice: kept hidden.
    QLabel* lbl1;
    TSpTBXComboBox* edDatabase;

private:
    std::optional<QStringList> FServers;
    bool FLoading = false; // while Load runs its own steps, the check box handler does not save
};

// Start-up registration of this unit: the page under "DBServerConnect" with the wizard manager.
void InitDBWizardConnect();
