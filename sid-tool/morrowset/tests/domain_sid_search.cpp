/*
 * Searches a machine's entries for one domain SID, lists every domain SID they hold, and renders
 * entries as dump lines. FindDomainSid turns the domain's string form into a byte pattern once. It
 * then tests each entry's name and data through three upper-cased text views, and its data and
 * descriptor parts through a byte scan. DomainsIn reuses the same views, plus a scan for a fixed
 * S-1-5-21 prefix, to collect domains into a sorted, duplicate-free set. DumpLines shares the hex
 * and SDDL helpers.
 */
#include "domain_sid_search.h"

#include <sddl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <regex>
#include <sstream>

namespace {

// The bytes a SID of the domain starts with, after its revision and count: the 6-byte identifier authority (big
// endian) and each sub-authority (little endian).
std::vector<BYTE> DomainPattern(const std::string& domain)
{
    // Splitting on '-' turns "S-1-5-21-1111-2222-3333" into S, 1, 5, 21, 1111, 2222, 3333, so
    // index 2 is the authority and indexes 3 onward are sub-authorities; at() throws
    // std::out_of_range when there are fewer than three parts.
    std::vector<std::string> parts;
    std::istringstream in(domain);
    for (std::string part; std::getline(in, part, '-');) {
        parts.push_back(part);
    }
    std::vector<BYTE> pattern;
    // Authority 5 becomes 00 00 00 00 00 05, its six low bytes with the most significant first.
    unsigned long long authority = strtoull(parts.at(2).c_str(), nullptr, 10);
    for (int shift = 40; shift >= 0; shift -= 8) {
        pattern.push_back(static_cast<BYTE>(authority >> shift));
    }
    // Sub-authority 1111 (0x457) becomes 57 04 00 00, so the example's pattern is 6 + 4 × 4 = 22
    // bytes.
    for (size_t at = 3; at < parts.size(); ++at) {
        unsigned long sub = strtoul(parts[at].c_str(), nullptr, 10);
        for (int shift = 0; shift < 32; shift += 8) {
            pattern.push_back(static_cast<BYTE>(sub >> shift));
        }
    }
    return pattern;
}

// Whether bytes hold a SID of the domain: revision 1 and a count from the domain's up to 15, then the pattern.
bool HoldsBinary(const BYTE* bytes, size_t size, const std::vector<BYTE>& pattern)
{
    // The pattern holds 6 authority bytes and 4 bytes per sub-authority, so 22 bytes give a count
    // of 4. A SID with more sub-authorities, such as a RID after the domain, still matches,
    // because only the prefix is compared.
    const size_t domain_count = (pattern.size() - 6) / 4;
    // Every offset is tried, aligned or not; the 2 accounts for the revision and count bytes that
    // come before the pattern.
    for (size_t at = 0; at + 2 + pattern.size() <= size; ++at) {
        if (bytes[at] == 1 && bytes[at + 1] >= domain_count && bytes[at + 1] <= 15 &&
            memcmp(bytes + at + 2, pattern.data(), pattern.size()) == 0) {
            return true;
        }
    }
    return false;
}

// The ways bytes can hold text: as 8-bit characters, and as UTF-16 from an even and from an odd offset; every unit
// outside ASCII becomes '?', letters are upper case.
std::vector<std::string> TextViews(const BYTE* bytes, size_t size)
{
    // Index 0 is the 8-bit view, 1 is UTF-16 read from offset 0 and 2 is UTF-16 read from offset
    // 1; a last byte without a partner is left out of a UTF-16 view.
    std::vector<std::string> views(3);
    for (size_t at = 0; at < size; ++at) {
        views[0] += bytes[at] < 0x80 ? static_cast<char>(bytes[at]) : '?';
    }
    for (size_t start = 0; start < 2; ++start) {
        for (size_t at = start; at + 1 < size; at += 2) {
            // A unit becomes its character only when its high byte is 0 and its low byte is ASCII,
            // so L"S-1" read from offset 0 gives "S-1". The view from offset 1 catches strings
            // stored after an odd number of bytes.
            views[1 + start] += bytes[at + 1] == 0 && bytes[at] < 0x80 ? static_cast<char>(bytes[at]) : '?';
        }
    }
    for (std::string& view : views) {
        for (char& c : view) {
            // Because every view is upper case, HoldsText can compare against an upper-cased
            // domain and still find "s-1-5-21-...".
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        }
    }
    return views;
}

std::vector<std::string> NameViews(const winsim::WideString& name)
{
    // The name is reinterpreted as its UTF-16 bytes, so it gets the same three views as raw data.
    return TextViews(reinterpret_cast<const BYTE*>(name.data()), name.size() * sizeof(WCHAR));
}

// Whether a text view holds the upper-case string form, not followed by a digit.
bool ViewHoldsText(const std::string& view, const std::string& domain)
{
    // Every occurrence is tried. In "S-1-5-21-1-2-30 S-1-5-21-1-2-3", the domain "S-1-5-21-1-2-3"
    // is found at its second place only: the first is followed by the digit 0 and belongs to
    // another domain.
    for (size_t at = view.find(domain); at != std::string::npos; at = view.find(domain, at + 1)) {
        size_t next = at + domain.size();
        if (next == view.size() || view[next] < '0' || view[next] > '9') {
            return true;
        }
    }
    return false;
}

bool HoldsText(const std::vector<std::string>& views, const std::string& domain)
{
    // The domain is upper-cased the same way as the views, so case is ignored on both sides.
    std::string upper = domain;
    for (char& c : upper) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    for (const std::string& view : views) {
        if (ViewHoldsText(view, upper)) {
            return true;
        }
    }
    return false;
}

DWORD Read32(const std::vector<BYTE>& bytes, size_t at)
{
    // A read past the end gives 0 instead of failing, and DescriptorFinds takes that as an absent
    // part. Bytes are copied in host byte order.
    DWORD value = 0;
    if (at + 4 <= bytes.size()) {
        memcpy(&value, bytes.data() + at, 4);
    }
    return value;
}

WORD Read16(const std::vector<BYTE>& bytes, size_t at)
{
    WORD value = 0;
    if (at + 2 <= bytes.size()) {
        memcpy(&value, bytes.data() + at, 2);
    }
    return value;
}

// The parts of a self-relative descriptor that hold the domain: "owner", "group", "DACL entry <i>", "SACL entry <i>".
std::vector<std::string> DescriptorFinds(const std::vector<BYTE>& sd, const std::vector<BYTE>& pattern)
{
    std::vector<std::string> finds;
    // The self-relative header keeps the owner offset at byte 4 and the group offset at byte 8; an
    // offset of 0 means there is none.
    for (const auto& [name, offset_at] : {std::pair<const char*, size_t>{"owner", 4}, {"group", 8}}) {
        DWORD offset = Read32(sd, offset_at);
        if (offset != 0 && offset + 2 <= sd.size()) {
            // A SID is 8 bytes plus 4 per sub-authority, using the count at offset + 1, so a count
            // of 5 gives 28. The length is cut at the buffer's end, so a bad count cannot read
            // past it.
            size_t length = 8 + 4 * static_cast<size_t>(sd[offset + 1]);
            if (HoldsBinary(sd.data() + offset, std::min(length, sd.size() - offset), pattern)) {
                finds.push_back(name);
            }
        }
    }
    // The DACL offset sits at byte 16 and the SACL offset at byte 12; an ACL has an 8-byte header
    // whose bytes 4–5 hold the entry count.
    for (const auto& [name, offset_at] : {std::pair<const char*, size_t>{"DACL", 16}, {"SACL", 12}}) {
        DWORD acl = Read32(sd, offset_at);
        if (acl == 0 || acl + 8 > sd.size()) {
            continue;
        }
        size_t ace = acl + 8;
        // Each entry's size is in bytes 2–3 of its header; the walk stops at the count, or when
        // fewer than 4 bytes remain.
        for (WORD index = 0; index < Read16(sd, acl + 4) && ace + 4 <= sd.size(); ++index) {
            size_t size = std::min<size_t>(Read16(sd, ace + 2), sd.size() - ace);
            if (HoldsBinary(sd.data() + ace, size, pattern)) {
                finds.push_back(std::string(name) + " entry " + std::to_string(index));
            }
            // A size of 0 would never advance, so it jumps to the end and the walk stops.
            ace += size == 0 ? sd.size() : size;
        }
    }
    return finds;
}

const char* Noun(EntryKind kind)
{
    // Folders and links fall to the default and are reported as "file".
    switch (kind) {
    case EntryKind::kKey:
        return "key";
    case EntryKind::kValue:
        return "value";
    default:
        return "file";
    }
}

std::string Hex(const std::vector<BYTE>& bytes)
{
    std::string text;
    char pair[3];
    for (BYTE byte : bytes) {
        snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

std::string Sddl(const std::vector<BYTE>& sd)
{
    if (sd.empty()) {
        return "(inherited)";
    }
    LPSTR text = nullptr;
    // The conversion takes a non-const descriptor, so a copy is passed; 15 asks for the owner,
    // group, DACL and SACL.
    std::vector<BYTE> copy = sd;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(copy.data(), SDDL_REVISION_1, 15, &text, nullptr)) {
        // A descriptor the conversion rejects is shown in hex, so the dump still records its
        // bytes.
        return "(unreadable) " + Hex(sd);
    }
    std::string result = text;
    LocalFree(text);
    return result;
}

}  // namespace

std::vector<std::string> FindDomainSid(const std::vector<MachineEntry>& entries, const std::string& domain)
{
    // The pattern is built once and reused for every entry's data and descriptor.
    const std::vector<BYTE> pattern = DomainPattern(domain);
    std::vector<std::string> finds;
    for (const MachineEntry& entry : entries) {
        // For a registry value named Sid under HKLM\X, a binary find in its data reads "registry
        // value data: HKLM\X [Sid binary]"; keys and files leave the name out of the brackets.
        const std::string prefix = entry.scope + " " + Noun(entry.kind) + " ";
        const std::string name = winsim::Utf8FromWide(entry.name.c_str());
        const std::string place = entry.kind == EntryKind::kValue ? name + " " : "";
        if (HoldsText(NameViews(entry.name), domain)) {
            finds.push_back(prefix + "name: " + entry.path + " [" + place + "text]");
        }
        // Data is checked both as bytes and as text, so one entry can give several lines.
        if (HoldsBinary(entry.data.data(), entry.data.size(), pattern)) {
            finds.push_back(prefix + "data: " + entry.path + " [" + place + "binary]");
        }
        if (HoldsText(TextViews(entry.data.data(), entry.data.size()), domain)) {
            finds.push_back(prefix + "data: " + entry.path + " [" + place + "text]");
        }
        // Each owner, group or ACL entry that holds the domain gives a line of its own.
        for (const std::string& where : DescriptorFinds(entry.security, pattern)) {
            finds.push_back(prefix + "security: " + entry.path + " [" + where + "]");
        }
    }
    return finds;
}

namespace {

// The domains of the SIDs S-1-5-21-a-b-c... in binary form (revision 1, 4 to 15 sub-authorities) in the bytes.
void AddBinaryDomains(const std::vector<BYTE>& bytes, std::set<std::string>* domains)
{
    // Authority 5 in big endian, then the first sub-authority 21 in little endian; the three
    // domain sub-authorities follow.
    static const BYTE kPrefix[] = {0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    // 24 bytes cover the 2 header bytes, 6 authority bytes and four sub-authorities, the fewest a
    // domain SID with its leading 21 has.
    for (size_t at = 0; at + 24 <= bytes.size(); ++at) {
        if (bytes[at] != 1 || bytes[at + 1] < 4 || bytes[at + 1] > 15 ||
            memcmp(bytes.data() + at + 2, kPrefix, sizeof kPrefix) != 0) {
            continue;
        }
        std::string domain = "S-1-5-21";
        for (size_t sub = 1; sub < 4; ++sub) {
            // Sub-authority 0 is the 21; numbers 1 to 3, at offsets 12, 16 and 20, are the
            // domain's and are printed in decimal. Any further ones, such as a RID, are left out.
            domain += "-" + std::to_string(Read32(bytes, at + 8 + 4 * sub));
        }
        domains->insert(domain);
    }
}

// The domains of the string SIDs S-1-5-21-a-b-c... in text views.
void AddTextDomains(const std::vector<std::string>& views, std::set<std::string>* domains)
{
    // The views are upper case, so a lower-case string SID still matches; each part allows up to
    // 10 digits, the decimal width of a 32-bit value.
    static const std::regex kDomain("S-1-5-21-([0-9]{1,10})-([0-9]{1,10})-([0-9]{1,10})");
    for (const std::string& view : views) {
        for (std::sregex_iterator it(view.begin(), view.end(), kDomain), end; it != end; ++it) {
            domains->insert("S-1-5-21-" + (*it)[1].str() + "-" + (*it)[2].str() + "-" + (*it)[3].str());
        }
    }
}

}  // namespace

std::set<std::string> DomainsIn(const std::vector<MachineEntry>& entries)
{
    // The set sorts the domains and keeps each only once, however many entries hold it.
    std::set<std::string> domains;
    for (const MachineEntry& entry : entries) {
        AddTextDomains(NameViews(entry.name), &domains);
        AddTextDomains(TextViews(entry.data.data(), entry.data.size()), &domains);
        // Names are searched only as text, while raw data and the entry's own descriptor are also
        // scanned for binary SIDs.
        AddBinaryDomains(entry.data, &domains);
        AddBinaryDomains(entry.security, &domains);
    }
    return domains;
}

std::vector<std::string> DumpLines(const std::vector<MachineEntry>& entries)
{
    // This list is indexed by the enum's value, so it must keep EntryKind's order.
    static const char* const kKinds[] = {"key", "value", "folder", "file", "link"};
    std::vector<std::string> lines;
    for (const MachineEntry& entry : entries) {
        std::string line = entry.scope + " " + kKinds[static_cast<int>(entry.kind)] + " " + entry.path;
        if (entry.kind == EntryKind::kValue) {
            line += " \"" + winsim::Utf8FromWide(entry.name.c_str()) + "\" type=" + std::to_string(entry.type) +
                    " data=" + Hex(entry.data);
        } else {
            // Keys, folders, files and links show their details, when they have any, and their
            // descriptor; an empty one prints as "(inherited)".
            line += (entry.details.empty() ? "" : " " + entry.details) + " sd=" + Sddl(entry.security);
        }
        lines.push_back(line);
    }
    return lines;
}
