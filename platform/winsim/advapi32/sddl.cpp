// Security descriptors as strings: "O:<owner>G:<group>D:<flags>(<ace>)...S:<flags>(<ace>)...".
//
// Sections may come in any order, each at most once. ACL flags: P (protected), AR (auto-inherit required), AI
// (auto-inherited), NO_ACCESS_CONTROL (a null ACL). An ACE: (type;flags;rights;;;account) with the types A, D, AU,
// AL and ML, the flags OI, CI, NP, IO, ID, SA, FA, the rights as two-letter names or a number (0x for hex), the
// account as a two-letter alias (LA and LG, the machine's Administrator and Guest, need a machine) or an S-1-...
// string; object ACEs (with GUIDs) are not supported. Blanks between the parts are skipped. Written strings put
// the sections in the order O, G, D, S and every name and alias that exists.
#include <sddl.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "kernel32/local_copy.h"
#include "kernel32/path_arguments.h"
#include "ntdll/security_records.h"
#include "sddl_names.h"
#include "sid_text.h"

namespace winsim {
namespace {

struct FlagName {
    const char* name;
    BYTE flag;
};

// AclText writes flags in this order, whatever order they were parsed in: flags parsed as "CIOI"
// are written as "OICI".
const FlagName kAceFlags[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE},      {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},              {"SA", SUCCESSFUL_ACCESS_ACE_FLAG},
    {"FA", FAILED_ACCESS_ACE_FLAG},
};

struct TypeName {
    const char* name;
    BYTE type;
};

// Parsing needs an exact match of the trimmed field, so "AU" never matches "A"; writing takes the
// last entry whose type matches.
const TypeName kAceTypes[] = {
    {"A", ACCESS_ALLOWED_ACE_TYPE}, {"D", ACCESS_DENIED_ACE_TYPE}, {"AU", SYSTEM_AUDIT_ACE_TYPE},
    {"AL", SYSTEM_ALARM_ACE_TYPE},  {"ML", SYSTEM_MANDATORY_LABEL_ACE_TYPE},
};

// The control bits of one ACL section.
struct AclSection {
    // One set of D or S control bits, so ParseAcl and AclText handle both ACL sections with the
    // same code.
    WORD present;
    WORD protected_bit;
    WORD auto_inherit_required;
    WORD auto_inherited;
};

const AclSection kDaclSection = {SE_DACL_PRESENT, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERIT_REQ, SE_DACL_AUTO_INHERITED};
const AclSection kSaclSection = {SE_SACL_PRESENT, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERIT_REQ, SE_SACL_AUTO_INHERITED};

bool Malformed()
{
    // Returns false so that callers can write `ok || Malformed()`.
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

std::string Trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    // Text that is all blanks gives an empty string; `last` is only used when `first` was found.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool SectionStart(const std::string& text, size_t at)
{
    // A section starts at a letter followed by ':', so an account such as "S-1-5-18" is not taken
    // as an S section.
    return at + 1 < text.size() && strchr("OGDS", text[at]) != nullptr && text[at + 1] == ':';
}

// An account: a two-letter alias (ERROR_NONE_MAPPED for an unknown one) or an S-1-... string.
bool ParseAccount(const std::string& text, std::vector<BYTE>* sid)
{
    std::string account = Trimmed(text);
    // Aliases are tried first. Any other two-character text fails with ERROR_NONE_MAPPED, and
    // longer text must parse as a SID string or the parse fails with ERROR_INVALID_PARAMETER.
    if (SidOfAlias(account, sid)) {
        return true;
    }
    if (account.size() == 2) {
        SetLastError(ERROR_NONE_MAPPED);
        return false;
    }
    return SidFromText(account, sid) || Malformed();
}

// A run of two-letter names, each of which `lookup` must know.
template <typename Lookup>
bool ParseNames(const std::string& text, Lookup lookup)
{
    std::string names = Trimmed(text);
    // An odd length cannot be split into pairs: "GAG" fails, "GAGR" gives "GA" and "GR", and empty
    // text succeeds without calling `lookup`.
    if (names.size() % 2 != 0) {
        return Malformed();
    }
    for (size_t at = 0; at < names.size(); at += 2) {
        if (!lookup(names.substr(at, 2))) {
            return Malformed();
        }
    }
    return true;
}

bool ParseRights(const std::string& text, ACCESS_MASK* rights)
{
    std::string value = Trimmed(text);
    *rights = 0;
    // A leading digit selects a number; strtoull with base 0 accepts decimal, 0x hex and leading-0
    // octal, such as "0x1F01FF".
    if (!value.empty() && isdigit(static_cast<unsigned char>(value[0]))) {
        char* end = nullptr;
        unsigned long long number = strtoull(value.c_str(), &end, 0);
        *rights = static_cast<ACCESS_MASK>(number);
        // Trailing characters or a value above 32 bits make the number malformed.
        return (*end == '\0' && number <= 0xFFFFFFFFull) || Malformed();
    }
    // The rights of every name are ORed together, so "GRGW" gives the read and write rights
    // combined.
    return ParseNames(value, [rights](const std::string& name) {
        ACCESS_MASK one = 0;
        bool known = RightsOfName(name, &one);
        *rights |= one;
        return known;
    });
}

// One "(type;flags;rights;object;inherited object;account)".
bool ParseAce(const std::string& text, AceRecord* ace)
{
    std::vector<std::string> fields;
    // Splits on ';' and keeps empty fields: "A;;GA;;;BA" gives six fields.
    for (size_t at = 0;;) {
        size_t end = text.find(';', at);
        fields.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    // Both object GUID fields must be blank.
    if (fields.size() != 6 || !Trimmed(fields[3]).empty() || !Trimmed(fields[4]).empty()) {
        return Malformed();
    }
    bool typed = false;
    for (const TypeName& type : kAceTypes) {
        if (Trimmed(fields[0]) == type.name) {
            ace->type = type.type;
            typed = true;
        }
    }
    // The flags are cleared here before they are ORed in; ParseRights clears the mask itself.
    ace->flags = 0;
    // Fields are checked in the order type, flags, rights, account, and the first one that fails
    // sets the last error.
    return (typed || Malformed()) &&
           ParseNames(fields[1],
                      [ace](const std::string& name) {
                          for (const FlagName& flag : kAceFlags) {
                              if (name == flag.name) {
                                  ace->flags |= flag.flag;
                                  return true;
                              }
                          }
                          return false;
                      }) &&
           ParseRights(fields[2], &ace->mask) && ParseAccount(fields[5], &ace->sid);
}

// An ACL section after "D:" or "S:": flags, then entries; `at` ends after it.
bool ParseAcl(const std::string& text, size_t* at, const AclSection& section, WORD* control, std::vector<BYTE>* acl)
{
    *control |= section.present;
    // Flags and entries may be mixed in any order; the loop stops at the next section start or at
    // the end.
    bool null_acl = false;
    std::vector<AceRecord> aces;
    while (*at < text.size() && !SectionStart(text, *at)) {
        if (text[*at] == ' ' || text[*at] == '\t') {
            ++*at;
        } else if (text.compare(*at, 17, "NO_ACCESS_CONTROL") == 0) {
            null_acl = true;
            *at += 17;
        } else if (text.compare(*at, 2, "AR") == 0) {
            *control |= section.auto_inherit_required;
            *at += 2;
        } else if (text.compare(*at, 2, "AI") == 0) {
            *control |= section.auto_inherited;
            *at += 2;
        } else if (text[*at] == 'P') {
            *control |= section.protected_bit;
            ++*at;
        } else if (text[*at] == '(') {
            // An entry ends at the first ')' after its '('.
            size_t close = text.find(')', *at);
            AceRecord ace;
            if (close == std::string::npos) {
                return Malformed();
            }
            if (!ParseAce(text.substr(*at + 1, close - *at - 1), &ace)) {
                return false;
            }
            aces.push_back(ace);
            *at = close + 1;
        } else {
            return Malformed();
        }
    }
    // A null ACL cannot also have entries.
    if (null_acl && !aces.empty()) {
        return Malformed();
    }
    // A null ACL leaves `acl` as ParseDescriptor reset it, with the present bit set and no bytes,
    // which AclText writes back as NO_ACCESS_CONTROL.
    if (!null_acl) {
        *acl = AclBytes(aces);
    }
    return true;
}

bool ParseDescriptor(const std::string& text, SecurityDescriptorRecord* record)
{
    *record = SecurityDescriptorRecord();
    // Holds the letters of the sections already parsed, so a second "O:" or "D:" is rejected.
    std::string seen;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ' || text[at] == '\t') {
            ++at;
            continue;
        }
        if (!SectionStart(text, at) || seen.find(text[at]) != std::string::npos) {
            return Malformed();
        }
        char section = text[at];
        seen += section;
        at += 2;
        if (section == 'D' || section == 'S') {
            if (!ParseAcl(text, &at, section == 'D' ? kDaclSection : kSaclSection, &record->control,
                          section == 'D' ? &record->dacl : &record->sacl)) {
                return false;
            }
            continue;
        }
        // Owner or group text runs to the next section start: in "O:BAG:SY" the owner is "BA".
        size_t end = at;
        while (end < text.size() && !SectionStart(text, end)) {
            ++end;
        }
        if (!ParseAccount(text.substr(at, end - at), section == 'O' ? &record->owner : &record->group)) {
            return false;
        }
        at = end;
    }
    // Empty or all-blank text succeeds with an empty record.
    return true;
}

bool AccountText(const std::vector<BYTE>& sid, std::string* text)
{
    // An alias is preferred to the S-1-... form; the text is appended to, never replaced.
    std::string alias = AliasOfSid(sid);
    if (!alias.empty()) {
        *text += alias;
        return true;
    }
    std::string string_sid;
    if (!SidToText(sid.data(), &string_sid)) {
        return false;
    }
    *text += string_sid;
    return true;
}

bool AclText(const SecurityDescriptorRecord& record, const AclSection& section, const std::vector<BYTE>& acl,
             std::string* text)
{
    // Flags are written as P, then AR, then AI.
    if (record.control & section.protected_bit) {
        *text += "P";
    }
    if (record.control & section.auto_inherit_required) {
        *text += "AR";
    }
    if (record.control & section.auto_inherited) {
        *text += "AI";
    }
    // No ACL bytes means a null ACL, matching how ParseAcl stores NO_ACCESS_CONTROL.
    if (acl.empty()) {
        *text += "NO_ACCESS_CONTROL";
        return true;
    }
    std::vector<AceRecord> aces;
    if (!ReadAcl(reinterpret_cast<const ACL*>(acl.data()), &aces)) {
        return false;
    }
    for (const AceRecord& ace : aces) {
        const char* type = nullptr;
        for (const TypeName& known : kAceTypes) {
            type = known.type == ace.type ? known.name : type;
        }
        // An entry type with no SDDL name fails the whole conversion with ERROR_INVALID_PARAMETER.
        if (type == nullptr) {
            return Malformed();
        }
        *text += std::string("(") + type + ";";
        for (const FlagName& flag : kAceFlags) {
            if (ace.flags & flag.flag) {
                *text += flag.name;
            }
        }
        *text += ";" + RightsText(ace.mask, ace.type == SYSTEM_MANDATORY_LABEL_ACE_TYPE) + ";;;";
        if (!AccountText(ace.sid, text)) {
            return false;
        }
        *text += ")";
    }
    return true;
}

bool DescriptorText(const SecurityDescriptorRecord& record, SECURITY_INFORMATION information, std::string* text)
{
    text->clear();
    // Owner and group are written only when requested and present, and D and S only when their
    // present bit is set, always in the order O, G, D, S.
    if ((information & OWNER_SECURITY_INFORMATION) && !record.owner.empty()) {
        *text += "O:";
        if (!AccountText(record.owner, text)) {
            return false;
        }
    }
    if ((information & GROUP_SECURITY_INFORMATION) && !record.group.empty()) {
        *text += "G:";
        if (!AccountText(record.group, text)) {
            return false;
        }
    }
    if ((information & DACL_SECURITY_INFORMATION) && (record.control & SE_DACL_PRESENT)) {
        *text += "D:";
        if (!AclText(record, kDaclSection, record.dacl, text)) {
            return false;
        }
    }
    // Asking only for the label still writes the whole SACL, audit entries included.
    bool sacl_wanted = (information & (SACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) != 0;
    if (sacl_wanted && (record.control & SE_SACL_PRESENT)) {
        *text += "S:";
        if (!AclText(record, kSaclSection, record.sacl, text)) {
            return false;
        }
    }
    return true;
}

template <typename Char>
BOOL ToDescriptor(const char* call, const Char* string, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size)
{
    std::string text;
    // The argument is converted to text before failure injection is checked, and the revision is
    // checked after both.
    if (!PathArgument(string, &text) || FailureInjected(call, text)) {
        return FALSE;
    }
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    SecurityDescriptorRecord record;
    // A null output pointer is reported only after the revision check.
    if (descriptor == nullptr) {
        return Malformed();
    }
    if (!ParseDescriptor(text, &record)) {
        return FALSE;
    }
    // The parsed record is returned as one self-relative block in the LocalCopy memory.
    std::vector<BYTE> bytes = SelfRelativeBytes(record);
    *descriptor = LocalCopy(bytes.data(), bytes.size());
    if (*descriptor == nullptr) {
        return FALSE;
    }
    // The size output is optional.
    if (size != nullptr) {
        *size = static_cast<ULONG>(bytes.size());
    }
    return TRUE;
}

// The text as the A or W form hands it back.
const std::string& AsCharacters(const std::string& text, char)
{
    // The overload is chosen by a Char() tag: the A form hands back the UTF-8 text unchanged, and
    // the W form converts it.
    return text;
}

WideString AsCharacters(const std::string& text, WCHAR)
{
    return WideFromUtf8(text);
}

// The string form of a descriptor in a LocalAlloc'ed string; false with the last error set.
template <typename Char>
BOOL ToString(const char* call, PSECURITY_DESCRIPTOR descriptor, DWORD revision, SECURITY_INFORMATION information,
              Char** result, PULONG length)
{
    if (FailureInjected(call)) {
        return FALSE;
    }
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    SecurityDescriptorRecord record;
    std::string text;
    // ReadDescriptor is given no length bound (SIZE_MAX), and a malformed descriptor reports its
    // own error before a null output is checked.
    if (!ReadDescriptor(descriptor, SIZE_MAX, &record) || !DescriptorText(record, information, &text)) {
        return FALSE;
    }
    if (result == nullptr) {
        return Malformed();
    }
    std::basic_string<Char> characters = AsCharacters(text, Char());
    *result = LocalCopyString(characters);
    if (*result == nullptr) {
        return FALSE;
    }
    // The length counts the terminating null: "O:BA" gives 5.
    if (length != nullptr) {
        *length = static_cast<ULONG>(characters.size() + 1);
    }
    return TRUE;
}

}  // namespace
}  // namespace winsim

// __func__ passes the export's own name to failure injection; the A and W forms share one
// template.
extern "C" BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(LPCSTR StringSecurityDescriptor,
                                                                            DWORD StringSDRevision,
                                                                            PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                            PULONG SecurityDescriptorSize)
{
    return winsim::ToDescriptor(__func__, StringSecurityDescriptor, StringSDRevision, SecurityDescriptor,
                                SecurityDescriptorSize);
}

extern "C" BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                            DWORD StringSDRevision,
                                                                            PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                            PULONG SecurityDescriptorSize)
{
    return winsim::ToDescriptor(__func__, StringSecurityDescriptor, StringSDRevision, SecurityDescriptor,
                                SecurityDescriptorSize);
}

// The Char of the template comes from the output pointer type, so this form writes UTF-8 text.
extern "C" BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorA(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                                            DWORD RequestedStringSDRevision,
                                                                            SECURITY_INFORMATION SecurityInformation,
                                                                            LPSTR* StringSecurityDescriptor,
                                                                            PULONG StringSecurityDescriptorLen)
{
    return winsim::ToString(__func__, SecurityDescriptor, RequestedStringSDRevision, SecurityInformation,
                            StringSecurityDescriptor, StringSecurityDescriptorLen);
}

extern "C" BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorW(PSECURITY_DESCRIPTOR SecurityDescriptor,
                                                                            DWORD RequestedStringSDRevision,
                                                                            SECURITY_INFORMATION SecurityInformation,
                                                                            LPWSTR* StringSecurityDescriptor,
                                                                            PULONG StringSecurityDescriptorLen)
{
    return winsim::ToString(__func__, SecurityDescriptor, RequestedStringSDRevision, SecurityInformation,
                            StringSecurityDescriptor, StringSecurityDescriptorLen);
}
