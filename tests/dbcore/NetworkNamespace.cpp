/*
 * Sets up a process's own network and mount namespaces through unshare and netlink, then
 * bind-mounts files within them. EnterNamespaces takes its steps in a fixed order and stops at the
 * first failure, returning its message: a user namespace when not root, then new network and mount
 * namespaces, private mounts, loopback up, then each address. BringLoopbackUp and AddAddress build
 * netlink requests, and Ask sends each one on a fresh socket and turns the kernel's
 * acknowledgement into an error text. LayOver's bind mounts stay inside this namespace once
 * EnterNamespaces has made the mounts private.
 */
#include "NetworkNamespace.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvaro::dbtest {

namespace {

// errno is read at the time of the call, so Failed must come before any call that could change it.
std::string Failed(const std::string& What)
{
    return What + ": " + std::strerror(errno);
}

// Sends one request to the kernel's routing socket and reads its acknowledgement.
std::string Ask(nlmsghdr* Request, const std::string& What)
{
    // A new socket for each request, closed on every path once it is open.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return Failed("netlink socket");
    // A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::string error;
    if (::sendto(fd, Request, Request->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) <
        0) {
        error = Failed(What);
    } else {
        alignas(nlmsghdr) char answer[4096];
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
        // NLM_F_ACK makes the kernel answer with NLMSG_ERROR, whose error field is 0 on success. A
        // failed recv (-1) or a short or other reply counts as no answer.
        if (n < ssize_t(NLMSG_LENGTH(sizeof(nlmsgerr))) || header->nlmsg_type != NLMSG_ERROR) {
            error = What + ": no answer from the kernel";
        } else if (const int code = static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error; code != 0) {
            // The kernel reports a negative errno; negating it lets strerror name it.
            errno = -code;
            error = Failed(What);
        }
    }
    ::close(fd);
    return error;
}

std::string BringLoopbackUp(int Index)
{
    // The header followed at once by ifinfomsg, with no attributes, and nlmsg_len covering both.
    struct {
        nlmsghdr header;
        ifinfomsg link;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_NEWLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
    request.link.ifi_family = AF_UNSPEC;
    request.link.ifi_index = Index;
    // ifi_change selects which flag bits change, so only IFF_UP is set and the other flags are
    // left alone.
    request.link.ifi_flags = IFF_UP;
    request.link.ifi_change = IFF_UP;
    return Ask(&request.header, "bringing lo up");
}

std::string AddAddress(int Index, const char* Address)
{
    struct {
        nlmsghdr header;
        ifaddrmsg address;
        char attributes[64];
    } request{};
    unsigned char value[sizeof(in6_addr)] = {};
    int family = AF_INET;
    size_t size = sizeof(in_addr);
    if (::inet_pton(AF_INET, Address, value) != 1) {
        family = AF_INET6;
        size = sizeof(in6_addr);
        if (::inet_pton(AF_INET6, Address, value) != 1)
            return std::string("not an address: ") + Address;
    }
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_NEWADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_EXCL;
    request.address.ifa_family = uint8_t(family);
    request.address.ifa_prefixlen = uint8_t(size * 8);
    // An IPv6 address is usable at once, with no wait for duplicate address detection.
    if (family == AF_INET6)
        request.address.ifa_flags = IFA_F_NODAD;
    request.address.ifa_scope = RT_SCOPE_UNIVERSE;
    request.address.ifa_index = unsigned(Index);
    // IFA_LOCAL and IFA_ADDRESS carry the same address, each placed at the aligned end of the
    // message. For IPv6, RTA_LENGTH(16) is 20, so the two take 40 of the 64 attribute bytes.
    for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                    NLMSG_ALIGN(request.header.nlmsg_len));
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(size);
        std::memcpy(RTA_DATA(attribute), value, size);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    }
    return Ask(&request.header, std::string("adding ") + Address + " to lo");
}

} // namespace

std::string EnterNamespaces(const char* const* Addresses, int Count)
{
    // Without root, a user namespace of the program's own gives it the rights over the namespaces it makes
    // next. The user and group stay the same inside it, so the driver still finds this user's own files.
    if (::geteuid() != 0) {
        // The ids are read before unshare, since inside the new user namespace they have no
        // mapping until the maps below are written.
        const std::string user = std::to_string(::geteuid());
        const std::string group = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER) != 0)
            return Failed("unshare(CLONE_NEWUSER), needed without root");
        // setgroups must say "deny" before an unprivileged process may write gid_map. Each map
        // maps the one id to itself.
        for (const auto& [file, text] : {std::pair<const char*, std::string>{"/proc/self/setgroups", "deny"},
                                         {"/proc/self/uid_map", user + ' ' + user + " 1"},
                                         {"/proc/self/gid_map", group + ' ' + group + " 1"}}) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
            if (fd >= 0)
                ::close(fd);
            if (!written)
                return Failed(std::string("writing ") + file);
        }
    }
    // Both namespaces are made in one call, so the process moves into both together.
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
        return Failed("unshare(CLONE_NEWNET | CLONE_NEWNS)");
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Failed("making the mounts private");
    // A new network namespace has lo, but down and with no address of its own.
    const unsigned index = ::if_nametoindex("lo");
    if (index == 0)
        return Failed("finding lo");
    std::string error = BringLoopbackUp(int(index));
    // The loop stops at the first error; with Count 0 no address is added.
    for (int i = 0; error.empty() && i < Count; ++i)
        error = AddAddress(int(index), Addresses[i]);
    return error;
}

std::string LayOver(const QString& File, const QString& Target)
{
    const QByteArray file = QFile::encodeName(File);
    const QByteArray target = QFile::encodeName(Target);
    // A plain bind mount; the error names both paths.
    if (::mount(file.constData(), target.constData(), nullptr, MS_BIND, nullptr) != 0)
        return Failed("laying " + file.toStdString() + " over " + target.toStdString());
    return {};
}

} // namespace kelvaro::dbtest
