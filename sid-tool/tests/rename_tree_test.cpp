// A deep subtree renamed by the scan's callback: copied whole (names, classes, values, flags, descriptors) with only
// the SID replaced, whichever way the new name sorts and however the scan reached a denied key; or, when any step of
// the copy fails, left whole with the failure reported.
#include "core/failure_injection.h"
#include "sidchng/reg.h"
#include "key_support.h"
#include "log_capture.h"
#include "native_key_support.h"
#include "sid_test_support.h"

#include <string>
#include <vector>

namespace {

constexpr SECURITY_INFORMATION kWholeDescriptor = kRegtkWholeDescriptor;
constexpr ULONG kUnknownType = 0x4242;
// The value types the stand-in's headers leave out, by their Windows numbers.
constexpr ULONG kDwordBigEndian = 5;
constexpr ULONG kResourceList = 8;
constexpr ULONG kFullResourceDescriptor = 9;
constexpr ULONG kResourceRequirementsList = 10;
constexpr DWORD kBigSize = 70000;
// Where the dump shows a value's data in full; above it, its length and a digest.
constexpr size_t kShownData = 64;

// One direction of the change: the domain the fixture holds and the one the scan puts in its place.
struct Domains {
    std::string from;
    std::string to;
};

std::u16string U16(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to)
{
    for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
        text->replace(at, from.size(), to);
    }
}

// Same-length replacement of a byte pattern, at every even offset (UTF-16 text) or any offset (binary SIDs).
void ReplaceBytes(std::vector<BYTE>* data, const std::vector<BYTE>& from, const std::vector<BYTE>& to, size_t step)
{
    for (size_t at = 0; at + from.size() <= data->size(); at += step) {
        if (std::equal(from.begin(), from.end(), data->begin() + static_cast<std::ptrdiff_t>(at))) {
            std::copy(to.begin(), to.end(), data->begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
}

std::vector<BYTE> TextBytes(const std::string& text)
{
    std::u16string wide = U16(text);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.data());
    return std::vector<BYTE>(bytes, bytes + wide.size() * sizeof(char16_t));
}

std::string Shown(const std::vector<BYTE>& data)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    if (data.size() <= kShownData) {
        for (BYTE b : data) {
            text += kDigits[b >> 4];
            text += kDigits[b & 15];
        }
        return text;
    }
    unsigned long long hash = 1469598103934665603ull;  // FNV-1a
    for (BYTE b : data) {
        hash = (hash ^ b) * 1099511628211ull;
    }
    return std::to_string(data.size()) + " bytes, digest " + std::to_string(hash);
}

// A value's data of any length, and its type.
std::vector<BYTE> WholeValue(HANDLE key, const std::u16string& name, ULONG* type)
{
    UNICODE_STRING counted = Counted(name);
    std::vector<BYTE> record(64);
    ULONG needed = 0;
    NTSTATUS status;
    while ((status = ZwQueryValueKey(key, &counted, KeyValuePartialInformation, record.data(),
                                     static_cast<ULONG>(record.size()), &needed)) == STATUS_BUFFER_OVERFLOW ||
           status == STATUS_BUFFER_TOO_SMALL) {
        record.resize(needed);
    }
    EXPECT_EQ(status, STATUS_SUCCESS) << winsim::Utf8FromWide(name.c_str());
    if (status != STATUS_SUCCESS) {
        return {};
    }
    const auto* value = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(record.data());
    *type = value->Type;
    return std::vector<BYTE>(value->Data, value->Data + value->DataLength);
}

// Every key below `key` as the API reads it back, one line per key and per value: path, class, title index, flags,
// whole descriptor, values. With `domains`, the old domain is replaced as the tool replaces it (names, strings and
// lists, binary SIDs, descriptors), so that a tree before the change can be compared with the tree after it.
std::string Dump(HANDLE key, const std::string& path, const Domains* domains)
{
    std::string text;
    BYTE node[1024];
    ULONG length = 0;
    if (ZwQueryKey(key, KeyNodeInformation, node, sizeof node, &length) != STATUS_SUCCESS) {
        return path + " [node]\n";
    }
    const auto* info = reinterpret_cast<const KEY_NODE_INFORMATION*>(node);
    std::string className =
        winsim::Utf8FromWide(reinterpret_cast<const WCHAR*>(node + info->ClassOffset), info->ClassLength / 2);
    KEY_FLAGS_INFORMATION flags = {0, 0, 0};
    EXPECT_EQ(ZwQueryKey(key, KeyFlagsInformation, &flags, sizeof flags, &length), STATUS_SUCCESS) << path;
    std::vector<BYTE> descriptor = KeyDescriptor(key, kWholeDescriptor);
    std::string line = path + " class=" + className + " title=" + std::to_string(info->TitleIndex) +
                       " flags=" + std::to_string(flags.KeyFlags) +
                       " sd=" + (descriptor.empty() ? "[read]" : SddlOf(descriptor.data(), kWholeDescriptor));
    if (domains != nullptr) {
        ReplaceAll(&line, domains->from, domains->to);
    }
    text += line + "\n";
    for (const std::u16string& name : ValueNames(key)) {
        ULONG type = 0;
        std::vector<BYTE> data = WholeValue(key, name, &type);
        if (domains != nullptr && (type == REG_SZ || type == REG_MULTI_SZ)) {
            ReplaceBytes(&data, TextBytes(domains->from), TextBytes(domains->to), 2);
        } else if (domains != nullptr && (type == REG_BINARY || type == REG_NONE)) {
            ReplaceBytes(&data, SidBytes((domains->from + "-1001").c_str()), SidBytes((domains->to + "-1001").c_str()),
                         1);
        }
        text += "  " + winsim::Utf8FromWide(name.c_str()) + " type=" + std::to_string(type) + " " + Shown(data) + "\n";
    }
    if ((flags.KeyFlags & REG_FLAG_LINK) != 0) {
        return text;
    }
    for (const std::u16string& name : SubkeyNames(key)) {
        UNICODE_STRING counted = Counted(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, key, nullptr);
        HANDLE subkey = nullptr;
        std::string subpath = path + "\\" + winsim::Utf8FromWide(name.c_str());
        if (domains != nullptr) {
            ReplaceAll(&subpath, domains->from, domains->to);
        }
        NTSTATUS status =
            ZwOpenKeyEx(&subkey, KEY_READ | ACCESS_SYSTEM_SECURITY, &attributes, REG_OPTION_BACKUP_RESTORE);
        if (status != STATUS_SUCCESS) {
            text += subpath + " [open " + std::to_string(status) + "]\n";
            continue;
        }
        text += Dump(subkey, subpath, domains);
        ZwClose(subkey);
    }
    return text;
}

HANDLE Key(HANDLE parent, const std::u16string& name, ULONG options = 0, const std::u16string& className = u"",
           ULONG titleIndex = 0)
{
    UNICODE_STRING text = Counted(name);
    UNICODE_STRING classText = Counted(className);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, parent, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS | ACCESS_SYSTEM_SECURITY, &attributes, titleIndex,
                          className.empty() ? nullptr : &classText, options, nullptr),
              STATUS_SUCCESS)
        << winsim::Utf8FromWide(name.c_str());
    return key;
}

void Value(HANDLE key, const std::u16string& name, ULONG type, const std::vector<BYTE>& data)
{
    EXPECT_EQ(SetValue(key, name, type, data.data(), static_cast<ULONG>(data.size())), STATUS_SUCCESS);
}

std::vector<BYTE> Text(const std::string& text)
{
    std::vector<BYTE> bytes = TextBytes(text);
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Writes the parts the SDDL gives (auto-inherited ones with their request bits, as the tool writes them).
void Secure(HANDLE key, const std::string& sddl, SECURITY_INFORMATION information)
{
    std::vector<BYTE> descriptor = DescriptorFromSddl(sddl.c_str());
    EXPECT_EQ(regSetKeySec(key, information, descriptor.data()), 0u) << sddl;
}

// Below `parent`: the deep key "<from>-1001" (four levels, every value type with a 70,000-byte binary and string,
// an unknown type, a SACL on levels 1 and 3, an auto-inherited DACL that names the user, a volatile branch, a link,
// an ordinary key holding a "SymbolicLinkValue", a subkey that denies the administrator) and "<from>-1002", which
// denies the administrator itself.
void MakeFixture(HANDLE parent, const std::string& from)
{
    const std::string user = from + "-1001";
    HANDLE deep = Key(parent, U16(user), 0, u"UserClass", 7);
    Secure(deep, "D:AI(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;" + user + ")S:(AU;SA;KA;;;WD)",
           DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION);
    std::vector<BYTE> sid = SidBytes(user.c_str());
    std::vector<BYTE> binary = {1, 2, 3};
    binary.insert(binary.end(), sid.begin(), sid.end());
    std::vector<BYTE> big(kBigSize);
    for (DWORD i = 0; i < kBigSize; ++i) {
        big[i] = static_cast<BYTE>(i % 251);
    }
    std::copy(sid.begin(), sid.end(), big.begin() + 69000);
    std::vector<BYTE> bigText = Text(user + std::string(35000, 'x'));
    std::vector<BYTE> multi = Text("first");
    std::vector<BYTE> second = Text(from + "-500");
    multi.insert(multi.end(), second.begin(), second.end());
    multi.push_back(0);
    multi.push_back(0);
    Value(deep, u"", REG_SZ, Text("default"));
    Value(deep, u"Sz", REG_SZ, Text(user));
    Value(deep, u"Expand", REG_EXPAND_SZ, Text("%SystemRoot%\\" + user));
    Value(deep, u"Bin", REG_BINARY, binary);
    Value(deep, u"Dword", REG_DWORD, {4, 3, 2, 1});
    Value(deep, u"BigEndian", kDwordBigEndian, {1, 2, 3, 4});
    Value(deep, u"Multi", REG_MULTI_SZ, multi);
    Value(deep, u"Resources", kResourceList, {8, 0, 0, 0});
    Value(deep, u"FullResource", kFullResourceDescriptor, {9, 9});
    Value(deep, u"Requirements", kResourceRequirementsList, {10});
    Value(deep, u"Qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8});
    Value(deep, u"None", REG_NONE, sid);
    Value(deep, u"Big", REG_BINARY, big);
    Value(deep, u"BigText", REG_SZ, bigText);
    Value(deep, u"Unknown", kUnknownType, {'a', 'b', 'c'});

    HANDLE software = Key(deep, u"Software", 0, u"Level2", 2);
    HANDLE inner = Key(software, u"Deep");
    HANDLE leaf = Key(inner, u"Leaf", 0, u"Level4", 4);
    Value(leaf, u"Owner", REG_SZ, Text(user));
    HANDLE denied = Key(software, u"Denied");
    Value(denied, u"Secret", REG_BINARY, sid);
    Secure(denied, "O:" + user + "G:SYD:P(D;;0x3f;;;BA)(A;;RC;;;BA)(A;;KA;;;" + user + ")(A;;KA;;;SY)S:(AU;FA;KA;;;WD)",
           kWholeDescriptor);
    HANDLE holder = Key(software, u"Holder");
    std::u16string target = u"\\Registry\\Machine\\SOFTWARE\\Target";
    Value(holder, u"SymbolicLinkValue", REG_LINK,
          std::vector<BYTE>(reinterpret_cast<const BYTE*>(target.data()),
                            reinterpret_cast<const BYTE*>(target.data() + target.size())));
    Value(holder, u"Other", REG_SZ, Text(user));
    ZwClose(Key(holder, u"Below"));
    HANDLE link = Key(software, u"Link", REG_OPTION_CREATE_LINK);
    Value(link, u"SymbolicLinkValue", REG_LINK,
          std::vector<BYTE>(reinterpret_cast<const BYTE*>(target.data()),
                            reinterpret_cast<const BYTE*>(target.data() + target.size())));
    HANDLE fleeting = Key(software, u"Volatile", REG_OPTION_VOLATILE);
    HANDLE child = Key(fleeting, u"Child", REG_OPTION_VOLATILE);
    Value(child, u"Session", REG_SZ, Text(user));

    HANDLE shut = Key(parent, U16(from + "-1002"));
    Value(shut, u"Kept", REG_SZ, Text("yes"));
    Secure(shut, "O:" + user + "G:SYD:P(D;;0x3f;;;BA)(A;;RC;;;BA)(A;;KA;;;" + user + ")(A;;KA;;;SY)", kRegtkOwnerGroupDacl);
    for (HANDLE key : {deep, software, inner, leaf, denied, holder, link, fleeting, child, shut}) {
        ZwClose(key);
    }
}

class RenameTreeTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        EnableToolPrivileges();
        ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\SOFTWARE", KEY_ALL_ACCESS, &software_), STATUS_SUCCESS);
        HANDLE target = Key(software_, u"Target");
        ZwClose(Key(target, u"Behind"));
        ZwClose(target);
    }

    void TearDown() override
    {
        ZwClose(software_);
        LibraryTest::TearDown();
    }

    // A scan of `root` with the replacement callback from one domain to the other: the recorded failure.
    DWORD Scan(HANDLE root, const Domains& domains)
    {
        std::vector<BYTE> from = SidBytes(domains.from.c_str());
        std::vector<BYTE> to = SidBytes(domains.to.c_str());
        sidCtx ctx;
        EXPECT_EQ(sidCtxInit(&ctx, from.data(), to.data(), static_cast<DWORD>(from.size()),
                             SIDCHNG_NAMES | SIDCHNG_VALUES | SIDCHNG_SECURITY | SIDCHNG_RECURSIVE, nullptr),
                  0u);
        EXPECT_EQ(regScan(root, regReplaceSIDCallback, nullptr, &ctx, REGTK_TAKE_OWNERSHIP), 0u);
        DWORD error = ctx.error;
        sidCtxFree(&ctx);
        return error;
    }

    HANDLE software_ = nullptr;
};

const Domains kLater = {"S-1-5-21-10-20-30", "S-1-5-21-70-80-90"};    // new names sort after the old ones
const Domains kEarlier = {"S-1-5-21-70-80-90", "S-1-5-21-10-20-30"};  // and before

TEST_F(RenameTreeTest, RenamedTreeEqualsTheOldOneWithOnlyTheSidReplaced)
{
    struct Case {
        const char* what;
        Domains domains;
        bool backup;  // SeBackupPrivilege during the scan: denied keys read with backup semantics, else ownership
    };
    const Case cases[] = {
        {"new names after, backup semantics", kLater, true},
        {"new names before, backup semantics", kEarlier, true},
        {"new names after, ownership fallback", kLater, false},
        {"new names before, ownership fallback", kEarlier, false},
    };
    int round = 0;
    for (const Case& c : cases) {
        HANDLE root = Key(software_, u"Profiles" + U16(std::to_string(++round)));
        ZwClose(Key(root, u"A-first"));  // siblings on both sides of the renamed keys
        ZwClose(Key(root, u"Z-last"));
        MakeFixture(root, c.domains.from);
        const std::string prefix = "Profiles" + std::to_string(round);
        std::string expected = Dump(root, prefix, &c.domains);
        std::string before = Dump(root, prefix, nullptr);
        ASSERT_NE(expected, before) << c.what;
        ASSERT_EQ(before.find("[open"), std::string::npos) << before;
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, c.backup));
        ClearCapturedLines();
        EXPECT_EQ(Scan(root, c.domains), 0u) << c.what << "\n" << CapturedText();
        EXPECT_EQ(CapturedText().find("Taking ownership of") != std::string::npos, !c.backup) << c.what;
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
        EXPECT_EQ(Dump(root, prefix, nullptr), expected) << c.what;
        ZwClose(root);
    }
}

// One injected failure at each step of the copy: the old tree stays whole (its contents replaced under the old
// name, as for any key that keeps its name), no partial new tree is left, and the scan records the failure.
TEST_F(RenameTreeTest, FailedCopyStepLeavesTheOldTreeWholeAndIsReported)
{
    struct Case {
        const char* what;
        const char* call;
        std::string argument;  // a key's full name, a relative name to create or a value name
        bool copy_kept;         // the whole copy stays (only the delete of the old tree failed)
    };
    const Case cases[] = {
        {"query", "ZwQueryKey", "\\Software\\Deep", false},
        {"enumerate", "ZwEnumerateKey", "\\Software", false},
        {"create", "ZwCreateKey", "Leaf", false},
        {"value write", "ZwSetValueKey", "BigText", false},
        {"descriptor write", "ZwSetSecurityObject", "\\Software\\Denied", false},
        {"delete", "ZwDeleteKey", "\\Software\\Deep\\Leaf", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        const std::string name = "Failing" + std::to_string(++round);
        const std::string old_key = "\\REGISTRY\\MACHINE\\SOFTWARE\\" + name + "\\" + kLater.from + "-1001";
        const std::string new_key = "\\REGISTRY\\MACHINE\\SOFTWARE\\" + name + "\\" + kLater.to + "-1001";
        // The copy reads the old tree and writes the new one.
        std::string argument = c.argument;
        if (argument[0] == '\\') {
            argument = (std::string(c.call) == "ZwSetSecurityObject" ? new_key : old_key) + argument;
        }
        HANDLE root = Key(software_, U16(name));
        MakeFixture(root, kLater.from);
        HANDLE old_tree = Key(root, U16(kLater.from + "-1001"));
        std::string whole = Dump(old_tree, "", &kLater);
        ZwClose(old_tree);
        ASSERT_TRUE(winsim::FailureAddRule(c.call, winsim::FailureKind::kStatus,
                                           static_cast<DWORD>(STATUS_INSUFFICIENT_RESOURCES), 1, argument.c_str()))
            << c.what;
        ClearCapturedLines();
        EXPECT_NE(Scan(root, kLater), 0u) << c.what;
        EXPECT_NE(CapturedText().find("ERROR Failed to rename key   " + kLater.from + "-1001\n"), std::string::npos)
            << c.what << "\n" << CapturedText();

        // The old tree under its old name, whole, its contents replaced as the scan went on into it.
        HANDLE kept = nullptr;
        ASSERT_EQ(OpenKey(U16(kLater.from + "-1001"), KEY_READ | ACCESS_SYSTEM_SECURITY, &kept,
                          OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, root),
                  STATUS_SUCCESS)
            << c.what;
        EXPECT_EQ(Dump(kept, "", nullptr), whole) << c.what;
        ZwClose(kept);
        HANDLE copy = nullptr;
        NTSTATUS status = OpenKey(U16(kLater.to + "-1001"), KEY_READ | ACCESS_SYSTEM_SECURITY, &copy,
                                  OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, root);
        EXPECT_EQ(status == STATUS_SUCCESS, c.copy_kept) << c.what;
        if (status == STATUS_SUCCESS) {
            EXPECT_EQ(Dump(copy, "", nullptr), whole) << c.what;
            ZwClose(copy);
        }
        // The other renamed key was not in the failure's way.
        HANDLE other = nullptr;
        EXPECT_EQ(OpenKey(U16(kLater.to + "-1002"), READ_CONTROL, &other, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, root),
                  STATUS_SUCCESS)
            << c.what;
        ZwClose(other);
        ZwClose(root);
    }
}

}  // namespace
