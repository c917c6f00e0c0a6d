// tds-test-server: the TDS test server with SQL Server's catalogue as a program, for trying the console or a
// client by hand.
//   tds-test-server [--port N] [--user U {--password P | --password-file FILE}]...
//                   [--database NAME [--sql FILE]...]... [--server-name NAME]
//                   [--browser-port N [--instance NAME]] [--trace]
//                   [--encryption offered|required [--certificate FILE]]
// --password-file takes the password from the first line of FILE (without its line end), so that it is not
// on the command line, which every user of the machine can read.
// --encryption makes the server speak TLS (a self-signed certificate made at start); --certificate writes
// that certificate to FILE, for a client's trust file ("ca file" in FreeTDS's configuration).
#include "TdsBrowser.h"
#include "TdsCatalog.h"
#include "TdsServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

int Usage(const char* error)
{
    if (error)
        std::cerr << "tds-test-server: " << error << "\n";
    std::cerr << "usage: tds-test-server [--port N] [--user U {--password P | --password-file FILE}]...\n"
                 "                       [--database NAME [--sql FILE]...]... [--server-name NAME]\n"
                 "                       [--browser-port N [--instance NAME]] [--trace]\n"
                 "                       [--encryption offered|required [--certificate FILE]]\n";
    return 2;
}

// The first line of the file, without its line end (LF, or CR LF); false when it cannot be read.
bool ReadPasswordFile(const char* file, std::string& password)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    password.clear();
    std::getline(in, password);
    if (in.bad())
        return false;
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return true;
}

bool ParsePort(const char* text, int& port)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > 65535)
        return false;
    port = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    kelvaro::tds::TdsServer server;
    kelvaro::tds::AddCatalogHandlers(server);
    int port = 0, browserPort = -1;
    std::string instance = "MSSQLSERVER", currentDatabase, pendingUser, certificateFile;
    bool havePendingUser = false;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            auto value = [&]() -> const char* {
                if (i + 1 >= argc)
                    throw std::runtime_error(a + " needs a value");
                return argv[++i];
            };
            if (a == "--port") {
                if (!ParsePort(value(), port))
                    return Usage("--port needs a number from 0 to 65535");
            } else if (a == "--user") {
                if (havePendingUser)
                    return Usage("--user needs --password or --password-file before the next --user");
                pendingUser = value();
                havePendingUser = true;
            } else if (a == "--password") {
                if (!havePendingUser)
                    return Usage("--password must follow --user");
                server.AddUser(pendingUser, value());
                havePendingUser = false;
            } else if (a == "--password-file") {
                if (!havePendingUser)
                    return Usage("--password-file must follow --user");
                const char* file = value();
                std::string password;
                if (!ReadPasswordFile(file, password))
                    return Usage((std::string("cannot read ") + file).c_str());
                server.AddUser(pendingUser, password);
                havePendingUser = false;
            } else if (a == "--database") {
                currentDatabase = value();
                server.AddDatabase(currentDatabase);
            } else if (a == "--sql") {
                const char* file = value();
                if (currentDatabase.empty())
                    return Usage("--sql must follow --database");
                std::ifstream in(file, std::ios::binary);
                if (!in)
                    return Usage((std::string("cannot read ") + file).c_str());
                std::stringstream text;
                text << in.rdbuf();
                server.RunSql(currentDatabase, text.str());
            } else if (a == "--server-name") {
                server.SetServerName(value());
            } else if (a == "--browser-port") {
                if (!ParsePort(value(), browserPort))
                    return Usage("--browser-port needs a number from 0 to 65535");
            } else if (a == "--instance") {
                instance = value();
            } else if (a == "--encryption") {
                const std::string mode = value();
                if (mode == "offered")
                    server.SetEncryption(kelvaro::tds::Encryption::Offered);
                else if (mode == "required")
                    server.SetEncryption(kelvaro::tds::Encryption::Required);
                else
                    return Usage("--encryption needs offered or required");
            } else if (a == "--certificate") {
                certificateFile = value();
            } else if (a == "--trace") {
                server.SetTrace(true);
            } else if (a == "--help" || a == "-h") {
                Usage(nullptr);
                return 0;
            } else {
                return Usage(("unknown argument " + a).c_str());
            }
        }
        if (havePendingUser)
            return Usage("--user needs --password or --password-file");
        if (!certificateFile.empty()) {
            const std::string pem = server.CertificatePem();
            if (pem.empty())
                return Usage("--certificate needs --encryption");
            std::ofstream out(certificateFile, std::ios::binary | std::ios::trunc);
            if (!(out << pem) || !out.flush())
                return Usage(("cannot write " + certificateFile).c_str());
        }
        server.Start(uint16_t(port));
    } catch (const std::exception& e) {
        std::cerr << "tds-test-server: " << e.what() << "\n";
        return 1;
    }

    kelvaro::tds::BrowserResponder browser;
    if (browserPort >= 0) {
        try {
            browser.AddInstance({server.ServerName(), instance, {}, server.Port()});
            browser.Start(uint16_t(browserPort));
        } catch (const std::exception& e) {
            std::cerr << "tds-test-server: " << e.what() << "\n";
            return 1;
        }
        std::printf("browser on 127.0.0.1:%u\n", unsigned(browser.Port()));
    }
    std::printf("listening on 127.0.0.1:%u\n", unsigned(server.Port()));
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stopSignals, &sig);
    browser.Stop();
    server.Stop();
    return 0;
}
