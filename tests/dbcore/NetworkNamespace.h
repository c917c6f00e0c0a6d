#pragma once
// A network namespace of the test program's own, with only the loopback interface, so that a test may take
// SQL Server's real ports (TCP 1433, UDP 1434) and stand a second address on loopback for another machine,
// without touching the machine's network or another test's ports; and a mount namespace of its own, so
// that it may lay files of its own over the system's (the FreeTDS system configuration, the hosts file)
// for its processes alone. Root makes them directly (as in CI); any other user through a user namespace of
// the program's own, where the system allows one.

#include <QString>
#include <string>

namespace kelvaro::dbtest {

// Moves this process into new network and mount namespaces (mounts private to it), brings loopback up (with
// 127.0.0.1 and, where the system has IPv6, ::1) and adds each of Addresses (IPv4 as a /32, IPv6 as a
// /128) to it. Call it before the process starts a thread: a thread started earlier stays behind. Returns
// why it failed; empty when it did not.
std::string EnterNamespaces(const char* const* Addresses, int Count);

// Lays File over Target for this mount namespace; Target must exist. Returns why it failed, or empty.
std::string LayOver(const QString& File, const QString& Target);

} // namespace kelvaro::dbtest
