#include "platform/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace platform {

Address Address::v4(std::uint32_t networkOrder)
{
    Address address;
    address.family = Family::V4;
    std::memcpy(address.bytes.data(), &networkOrder, sizeof networkOrder);
    return address;
}

std::string Address::text() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    const int af = family == Family::V6 ? AF_INET6 : AF_INET;
    if (!::inet_ntop(af, bytes.data(), buf, sizeof buf)) return {};
    return buf;
}

std::optional<Address> parseIpv6(std::string_view text)
{
    // The longest text of an address is 45 characters; a zone ("%eth0")
    // names an interface of this machine, which no link may choose.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos)
        return std::nullopt;
    char buf[INET6_ADDRSTRLEN] = {};
    std::memcpy(buf, text.data(), text.size());
    Address address;
    address.family = Address::Family::V6;
    if (::inet_pton(AF_INET6, buf, address.bytes.data()) != 1) return std::nullopt;
    return address;
}

}  // namespace platform
