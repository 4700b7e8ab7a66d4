/*
 * Brings textual and socket addresses to one 16-byte form, and decides from rows read out of the
 * database whether a peer may transfer a zone. Access::Read fills the keys and the secondaries in
 * one go; FindKey and Check then just look things up in them. As both address functions give IPv4
 * the same form, a row's text and a peer's socket address can be compared byte by byte.
 */
#include "transfer/access.h"

#include <arpa/inet.h>

#include <cstring>

namespace corvane::transfer {

std::optional<Address> ParseAddress(const std::string& text) {
    Address address{};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        address[10] = address[11] = 0xFF;
        std::memcpy(address.data() + 12, &v4, 4);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        std::memcpy(address.data(), &v6, 16);
        return address;
    }
    return std::nullopt;
}

std::optional<Address> AddressOf(const sockaddr* peer, socklen_t length) {
    Address address{};
    // The length is checked before the cast, so a sockaddr cut short gives nullopt and no bytes
    // are read past its end.
    if (peer->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(peer);
        address[10] = address[11] = 0xFF;
        std::memcpy(address.data() + 12, &v4->sin_addr, 4);
        return address;
    }
    if (peer->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(peer);
        std::memcpy(address.data(), &v6->sin6_addr, 16);
        return address;
    }
    return std::nullopt;
}

std::string AddressText(const Address& address) {
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char text[INET6_ADDRSTRLEN] = {};
    if (std::memcmp(address.data(), kMapped, 12) == 0) {
        inet_ntop(AF_INET, address.data() + 12, text, sizeof text);
    } else {
        inet_ntop(AF_INET6, address.data(), text, sizeof text);
    }
    return text;
}

Access Access::Read(store::Connection& connection,
                    const std::function<void(const std::string&)>& log) {
    Access access;
    for (const store::TsigKeyRow& row : store::ReadTsigKeys(connection)) {
        std::string problem;
        auto key = tsig::MakeKey(row.name, row.algorithm, row.secret, problem);
        if (!key) {
            log("TSIG key '" + row.name + "' is not used: " + problem);
            continue;
        }
        // emplace keeps the first of two rows whose names share a key(), so the order of the rows
        // decides which one is used.
        access.keys_.emplace(key->name.key(), std::move(*key));
    }
    for (store::SecondaryRow& row : store::ReadSecondaries(connection)) {
        Secondary secondary{std::move(row), std::nullopt};
        secondary.address = ParseAddress(secondary.row.address);
        // The row is kept in the list with an empty address; Check passes over it.
        if (!secondary.address) {
            log("secondary " + std::to_string(secondary.row.id) + ": its address '" +
                secondary.row.address + "' is no IPv4 or IPv6 address; the row is not used");
        }
        access.secondaries_.push_back(std::move(secondary));
    }
    return access;
}

const tsig::Key* Access::FindKey(const records::Name& name) const {
    const auto found = keys_.find(name.key());
    return found == keys_.end() ? nullptr : &found->second;
}

Access::Verdict Access::Check(const Address& peer, std::optional<std::int64_t> zoneId,
                              const std::optional<records::Name>& keyName) const {
    bool listed = false;
    bool keyed = false;
    for (const Secondary& secondary : secondaries_) {
        if (!secondary.address || *secondary.address != peer) continue;
        // A row for one zone never covers the catalog; a row for every zone covers it too.
        if (secondary.row.zoneId && secondary.row.zoneId != zoneId) continue;
        listed = true;
        const auto& wanted = secondary.row.keyName;
        // A row without a key takes requests signed with any key that passed the checks too.
        if (!wanted) return Verdict::Allowed;
        keyed = true;
        std::string problem;
        // A key name in the row that does not parse matches nothing, so such a row can turn a
        // request down but not allow it.
        const auto name = records::Name::FromDotted(*wanted, problem);
        if (keyName && name && name->equals(*keyName)) return Verdict::Allowed;
    }
    // A row without a key has returned Allowed above, so here each row that applied named a key.
    // An unsigned request therefore gets NeedsKey, and what is left for WrongKey is a signed
    // request whose key none of those rows names.
    if (!listed) return Verdict::Unlisted;
    if (!keyName && keyed) return Verdict::NeedsKey;
    return Verdict::WrongKey;
}

}  // namespace corvane::transfer
