// The tree copy (subkeys with classes, title indexes, values and security; symbolic links; the flags that leave
// parts out; the flushes of the destination) and the tree delete.
#include "key_support.h"
#include "log_capture.h"
#include "native_key_support.h"
#include "regtk/regtk.h"

#include <string>
#include <vector>

namespace {

// The test compares the SDDL read back from the key as text, so this must be exactly the form
// SddlOf produces. The DACL is protected and has no inheritable ACEs.
constexpr char kCustomSddl[] = "O:BAG:SYD:P(A;;KA;;;BA)(A;;KR;;;BU)";
// Given to "one" when it is created. It is read back through NodeOf as the number after the slash.
constexpr ULONG kTitleIndex = 42;

// Converts a UTF-8 std::string to UTF-16, for building key names from numbers.
std::u16string Wide(const std::string& text)
{
    return winsim::WideFromUtf8(text);
}

// ZwCreateKey of `name` below `parent` (a native handle), with class, title index and options.
HANDLE MakeKey(HANDLE parent, const std::u16string& name, ULONG options = 0, const std::u16string& class_name = u"",
               ULONG title_index = 0)
{
    // The class is passed as null when class_name is empty, so a key made without one has
    // ClassLength 0.
    UNICODE_STRING text = Counted(name);
    UNICODE_STRING class_text = Counted(class_name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    HANDLE key = nullptr;
    EXPECT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, title_index, class_name.empty() ? nullptr : &class_text,
                          options, nullptr),
              STATUS_SUCCESS)
        << winsim::Utf8FromWide(name.c_str());
    // On failure this returns null, and the EXPECT above names the key.
    return key;
}

// A symbolic link key `name` below `parent` pointing at `target`.
void MakeLink(HANDLE parent, const std::u16string& name, const std::u16string& target)
{
    // REG_OPTION_CREATE_LINK makes the key itself the link; its SymbolicLinkValue holds the
    // target.
    HANDLE link = MakeKey(parent, name, REG_OPTION_CREATE_LINK);
    // The length is in bytes and leaves out the terminating NUL. For example, a 36-character
    // target gives 72.
    EXPECT_EQ(SetValue(link, u"SymbolicLinkValue", REG_LINK, target.data(),
                       static_cast<ULONG>(target.size() * sizeof(WCHAR))),
              STATUS_SUCCESS);
    ZwClose(link);
}

// Opens `name` below `parent` (a native handle or HKEY_LOCAL_MACHINE), the link key itself; null when it fails.
HANDLE OpenKeyBelow(HANDLE parent, const std::u16string& name, ACCESS_MASK access = KEY_ALL_ACCESS)
{
    HANDLE key = nullptr;
    // REGTK_QUIET keeps a failed open from logging, so tests can probe for keys that should be
    // absent without disturbing the captured text.
    return regOpenKey(parent, name.c_str(), access, REGTK_QUIET, &key, nullptr) ? key : nullptr;
}

// A key below one whose protected DACL passes nothing down, opened with backup semantics.
HANDLE OpenKeyBackup(HANDLE parent, const std::u16string& name)
{
    // SE_BACKUP_NAME is enabled and left enabled. REGTK_TAKE_OWNERSHIP is passed so the open can
    // get past a DACL that grants the caller nothing.
    EXPECT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    HANDLE key = nullptr;
    return regOpenKey(parent, name.c_str(), KEY_READ, REGTK_QUIET | REGTK_TAKE_OWNERSHIP, &key, nullptr) ? key
                                                                                                       : nullptr;
}

void SetSddl(HANDLE key, const char* sddl)
{
    std::vector<BYTE> descriptor = DescriptorFromSddl(sddl);
    // SE_RESTORE_NAME stays enabled after this, so later descriptors may also name an owner other
    // than the caller.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    EXPECT_EQ(RegSetKeySecurity(static_cast<HKEY>(key), kRegtkOwnerGroupDacl, descriptor.data()), ERROR_SUCCESS);
}

// Every value of a key as "name=type:hex" lines, in the key's order.
std::string ValuesOf(HANDLE key)
{
    // Example: a REG_DWORD holding 0x01020304 becomes "RootValue=4:04030201", with the bytes in
    // memory order.
    std::string text;
    for (const std::u16string& name : ValueNames(key)) {
        UNICODE_STRING counted = Counted(name);
        // Each value must fit in 512 bytes together with the KEY_VALUE_PARTIAL_INFORMATION header.
        // A larger value fails the EXPECT below.
        BYTE buffer[512];
        ULONG length = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &counted, KeyValuePartialInformation, buffer, sizeof buffer, &length),
                  STATUS_SUCCESS);
        auto* value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
        text += winsim::Utf8FromWide(name.c_str()) + "=" + std::to_string(value->Type) + ":";
        for (ULONG i = 0; i < value->DataLength; ++i) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", value->Data[i]);
            text += hex;
        }
        text += "\n";
    }
    return text;
}

// Class and title index of a key, as "class/index".
std::string NodeOf(HANDLE key)
{
    BYTE buffer[512];
    ULONG length = 0;
    EXPECT_EQ(ZwQueryKey(key, KeyNodeInformation, buffer, sizeof buffer, &length), STATUS_SUCCESS);
    auto* node = reinterpret_cast<KEY_NODE_INFORMATION*>(buffer);
    // ClassOffset counts from the start of the buffer and ClassLength is in bytes. A key with no
    // class yields "/index", for example "/0".
    std::string class_name = node->ClassLength == 0
                                 ? ""
                                 : winsim::Utf8FromWide(reinterpret_cast<WCHAR*>(buffer + node->ClassOffset),
                                                        node->ClassLength / sizeof(WCHAR));
    return class_name + "/" + std::to_string(node->TitleIndex);
}

std::string Names(HANDLE key)
{
    // Subkey names are joined with single spaces, in the order SubkeyNames gives them.
    std::string text;
    for (const std::u16string& name : SubkeyNames(key)) {
        text += (text.empty() ? "" : " ") + winsim::Utf8FromWide(name.c_str());
    }
    return text;
}

class KeyTreeTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Copying a SACL needs this privilege. The test bodies rely on it staying enabled.
        ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));  // a copy carries the SACLs
        // The native handle to HKLM\SOFTWARE is the parent of every key the tests make. It is
        // closed in TearDown.
        software_ = OpenKeyBelow(HKEY_LOCAL_MACHINE, u"SOFTWARE");
        ASSERT_NE(software_, nullptr);
    }

    void TearDown() override
    {
        ZwClose(software_);
        LibraryTest::TearDown();
    }

    // SOFTWARE\Source: root values, "one" (class, title index, values, own descriptor) with "one\two", a volatile
    // "volatile", and "link" pointing at SOFTWARE\Target, which has a subkey.
    HANDLE MakeSource()
    {
        // Target and its subkey Behind are made first, so the link created below points at a key
        // that exists.
        ZwClose(MakeKey(MakeKey(software_, u"Target"), u"Behind"));
        HANDLE source = MakeKey(software_, u"Source");
        DWORD number = 0x01020304;
        EXPECT_EQ(SetValue(source, u"RootValue", REG_DWORD, &number, sizeof number), STATUS_SUCCESS);
        // "one" is the only source key with a class and a title index.
        HANDLE one = MakeKey(source, u"one", 0, u"Kind", kTitleIndex);
        EXPECT_EQ(SetString(one, u"Text", u"S-1-5-21-1-2-3-500"), STATUS_SUCCESS);
        const BYTE binary[] = {0, 1, 2, 0xff};
        EXPECT_EQ(SetValue(one, u"Raw", REG_BINARY, binary, sizeof binary), STATUS_SUCCESS);
        // A REG_NONE value with no data checks that empty values are copied as well.
        EXPECT_EQ(SetValue(one, u"Empty", REG_NONE, nullptr, 0), STATUS_SUCCESS);
        HANDLE two = MakeKey(one, u"two");
        EXPECT_EQ(SetString(two, u"Deep", u"yes"), STATUS_SUCCESS);
        ZwClose(two);
        // The custom descriptor is set only after "two" exists below "one".
        SetSddl(one, kCustomSddl);
        ZwClose(one);
        // A volatile key, so the copy can be checked for keeping the volatile option.
        ZwClose(MakeKey(source, u"volatile", REG_OPTION_VOLATILE));
        MakeLink(source, u"link", u"\\Registry\\Machine\\SOFTWARE\\Target");
        return source;
    }

    HANDLE software_ = nullptr;
};

TEST_F(KeyTreeTest, CopyCarriesClassesValuesAndSecurityAndSkipsLinks)
{
    HANDLE source = MakeSource();
    HANDLE destination = MakeKey(software_, u"Destination");
    ClearCapturedLines();
    // With no link callback, the link is skipped and logged at INFO.
    EXPECT_EQ(regCopyTree(source, destination, nullptr, nullptr, REGTK_TAKE_OWNERSHIP), 0u);
    EXPECT_EQ(CapturedText(), "INFO symlink link, skipped\n");
    // "link" is absent from the destination because skipped links are not made there.
    EXPECT_EQ(Names(destination), "one volatile");
    EXPECT_EQ(ValuesOf(destination), ValuesOf(source));
    HANDLE one = OpenKeyBelow(destination, u"one");
    HANDLE source_one = OpenKeyBelow(source, u"one");
    EXPECT_EQ(NodeOf(one), "Kind/42");
    EXPECT_EQ(ValuesOf(one), ValuesOf(source_one));
    // Text is REG_SZ (1) stored as UTF-16LE with a terminating NUL. Raw is REG_BINARY (3). Empty
    // is REG_NONE (0) with no bytes.
    EXPECT_EQ(ValuesOf(one),
              "Text=1:"
              "53002d0031002d0035002d00320031002d0031002d0032002d0033002d00350030003000"
              "0000\n"
              "Raw=3:000102ff\nEmpty=0:\n");
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Destination\\one")), kCustomSddl);
    // "two" is opened via OpenKeyBackup because it sits below the copied custom DACL.
    HANDLE two = OpenKeyBackup(one, u"two");
    EXPECT_EQ(ValuesOf(two), "Deep=1:790065007300" "0000\n");
    // The volatile key stays volatile: it may have no lasting subkeys.
    HANDLE copied_volatile = OpenKeyBelow(destination, u"volatile");
    HANDLE child = nullptr;
    const std::u16string child_name = u"Lasting";
    UNICODE_STRING text = Counted(child_name);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, copied_volatile, nullptr);
    // This failure is proof that the copy was created with REG_OPTION_VOLATILE.
    EXPECT_EQ(ZwCreateKey(&child, KEY_READ, &attributes, 0, nullptr, 0, nullptr), STATUS_CHILD_MUST_BE_VOLATILE);
    for (HANDLE key : {source, destination, one, source_one, two, copied_volatile}) {
        ZwClose(key);
    }
}

TEST_F(KeyTreeTest, CopyIntoExistingKeysAndTheFlagsThatLeaveOutParts)
{
    struct Case {
        const char* what;
        DWORD flags;
        const char* names;        // subkeys of the destination afterwards
        const char* root_values;  // the destination root's value names
        const char* one_values;
        bool own_descriptor;      // "one" got the source's owner, group and DACL
    };
    const Case cases[] = {
        // Values of the same name are overwritten; what only the destination has stays.
        {"existing", 0, "one only volatile", "Mine RootValue", "Keep Text Raw Empty", true},
        {"no values", REGTK_NO_VALUES, "one only volatile", "Mine", "Keep Text", true},
        {"no security", REGTK_NO_SECURITY, "one only volatile", "Mine RootValue", "Keep Text Raw Empty", false},
        // Only subkeys the destination has are copied into; "volatile" and "one\two" are not made.
        {"ignore missing", REGTK_IGNORE_MISSING, "one only", "Mine RootValue", "Keep Text Raw Empty", true},
    };
    HANDLE source = MakeSource();
    int round = 0;
    for (const Case& c : cases) {
        // Each case gets its own destination key, Destination1 to Destination4, so the cases do
        // not see each other's results.
        std::u16string name = u"Destination" + Wide(std::to_string(++round));
        HANDLE destination = MakeKey(software_, name);
        EXPECT_EQ(SetString(destination, u"Mine", u"mine"), STATUS_SUCCESS);
        HANDLE one = MakeKey(destination, u"one");
        EXPECT_EQ(SetString(one, u"Keep", u"kept"), STATUS_SUCCESS);
        // "Text" is present on both sides, so whether the copy overwrote it can be seen from its
        // size.
        EXPECT_EQ(SetString(one, u"Text", u"old"), STATUS_SUCCESS);
        // "only" exists only in the destination and must survive every case.
        ZwClose(MakeKey(destination, u"only"));
        ClearCapturedLines();
        EXPECT_EQ(regCopyTree(source, destination, nullptr, nullptr, c.flags), 0u) << c.what;
        EXPECT_EQ(Names(destination), c.names) << c.what;
        std::string root_values;
        for (const std::u16string& value : ValueNames(destination)) {
            root_values += (root_values.empty() ? "" : " ") + winsim::Utf8FromWide(value.c_str());
        }
        EXPECT_EQ(root_values, c.root_values) << c.what;
        std::string one_values;
        for (const std::u16string& value : ValueNames(one)) {
            one_values += (one_values.empty() ? "" : " ") + winsim::Utf8FromWide(value.c_str());
        }
        EXPECT_EQ(one_values, c.one_values) << c.what;
        NTSTATUS status = 0;
        std::vector<BYTE> text = ValueData(one, u"Text", &status);
        // "old" plus its NUL is 4 UTF-16 units, or 8 bytes. The source's "S-1-5-21-1-2-3-500" is
        // 18 characters plus the NUL, 19 × 2 = 38 bytes.
        EXPECT_EQ(text.size(), (c.flags & REGTK_NO_VALUES) != 0 ? 8u : 38u) << c.what;
        std::u16string path = u"SOFTWARE\\" + name + u"\\one";
        EXPECT_EQ(KeySddlByName(path.c_str()) == kCustomSddl, c.own_descriptor) << c.what;
        // "one" already existed, so the copy neither sets nor changes its class or title index,
        // whatever the flags.
        EXPECT_EQ(NodeOf(one), "/0") << c.what;  // an existing key keeps its class and title index
        HANDLE two = OpenKeyBackup(one, u"two");
        // "two" is created under "one" in every case except REGTK_IGNORE_MISSING, which copies
        // only into subkeys the destination already has.
        EXPECT_EQ(two != nullptr, (c.flags & REGTK_IGNORE_MISSING) == 0) << c.what;
        ZwClose(two);
        ZwClose(one);
        ZwClose(destination);
    }
    ZwClose(source);
}

// What the link callback of the next test answers, and the calls it saw.
struct LinkPolicy {
    // Only the first call returns this value. Every later call returns REGLINK_SKIP, which is what
    // ends the REGLINK_REMOVE case after the second offer.
    int first;  // the first answer; REGLINK_SKIP afterwards
    int calls;
    std::string targets;
};

int AnswerLink(PWSTR target, qlsrvBuffer* target_buffer, PVOID context)
{
    LinkPolicy* policy = static_cast<LinkPolicy*>(context);
    // Each offered target is recorded on its own line, so the test can check what the copy passed
    // in.
    policy->targets += winsim::Utf8FromWide(target) + "\n";
    if (policy->calls++ != 0) {
        return REGLINK_SKIP;
    }
    const char16_t other[] = u"\\Registry\\Machine\\SOFTWARE\\Other";
    // The new target is written on the first call whatever the answer. Only a REGLINK_RETARGET
    // answer makes the copy use it. sizeof other includes the terminating NUL.
    memcpy(target_buffer->ptr, other, sizeof other);
    return policy->first;
}

TEST_F(KeyTreeTest, LinkCallbackCopiesRetargetsOrRemovesTheLink)
{
    struct Case {
        int answer;
        DWORD result;
        int calls;
        const char* link_target;  // the destination's link afterwards; null: no key "link"
    };
    const Case cases[] = {
        {REGLINK_COPY, 0, 1, "\\Registry\\Machine\\SOFTWARE\\Target"},
        {REGLINK_RETARGET, 0, 1, "\\Registry\\Machine\\SOFTWARE\\Other"},
        // The key of the link's name goes; the source is enumerated again and the link offered once more.
        {REGLINK_REMOVE, 0, 2, nullptr},
        {REGLINK_FAIL, ERROR_GEN_FAILURE, 1, "\\Registry\\Machine\\SOFTWARE\\Old"},
        {9, ERROR_GEN_FAILURE, 1, "\\Registry\\Machine\\SOFTWARE\\Old"},
    };
    HANDLE source = MakeSource();
    int round = 0;
    for (const Case& c : cases) {
        HANDLE destination = MakeKey(software_, u"Destination" + Wide(std::to_string(++round)));
        // The destination already holds a link of the same name, pointing at Old. Only a
        // successful answer may replace it.
        MakeLink(destination, u"link", u"\\Registry\\Machine\\SOFTWARE\\Old");
        LinkPolicy policy = {c.answer, 0, ""};
        ClearCapturedLines();
        EXPECT_EQ(regCopyTree(source, destination, AnswerLink, &policy, 0), c.result) << c.answer;
        EXPECT_EQ(policy.calls, c.calls) << c.answer;
        const std::string offered = "\\Registry\\Machine\\SOFTWARE\\Target\n";
        // Only the first offered target is checked. In the REGLINK_REMOVE case the second call
        // adds one more line.
        EXPECT_EQ(policy.targets.substr(0, offered.size()), offered) << c.answer;
        std::string log = "INFO symlink link, processed\n";
        if (c.answer == REGLINK_REMOVE) {
            // Under REGLINK_REMOVE the source is enumerated again, so the INFO line appears twice.
            log += log;
        } else if (c.answer == 9) {
            log += "ERROR callback returned unexpected code 9\n";
        }
        EXPECT_EQ(CapturedText(), log) << c.answer;
        // OpenKeyBelow opens the link key itself, so its own SymbolicLinkValue can be read.
        HANDLE link = OpenKeyBelow(destination, u"link", KEY_QUERY_VALUE);
        EXPECT_EQ(link != nullptr, c.link_target != nullptr) << c.answer;
        if (link != nullptr && c.link_target != nullptr) {
            NTSTATUS status = 0;
            std::vector<BYTE> data = ValueData(link, u"SymbolicLinkValue", &status);
            EXPECT_EQ(winsim::Utf8FromWide(reinterpret_cast<const WCHAR*>(data.data()), data.size() / sizeof(WCHAR)),
                      c.link_target)
                << c.answer;
            // A link made by the copy leads to its target.
            HANDLE through = nullptr;
            // REGTK_FOLLOW_LINKS resolves the copied link to Target, whose only subkey is Behind.
            if (c.answer == REGLINK_COPY &&
                regOpenKey(destination, TEXT("link"), KEY_READ, REGTK_FOLLOW_LINKS, &through, nullptr)) {
                EXPECT_EQ(Names(through), "Behind");
                ZwClose(through);
            }
        }
        ZwClose(link);
        ZwClose(destination);
    }
    ZwClose(source);
}

TEST_F(KeyTreeTest, DestinationFlushedAfterEvery65CompletedSubkeysNotAtTheEnd)
{
    // The destination lies in a loaded hive, whose file a flush writes: a copy of that file shows what was flushed.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    struct Case {
        int subkeys;
        size_t flushed;  // subkeys of the destination in its hive file
    };
    // A flush follows every 65th completed subkey and none follows the last. So 64 gives 0, 65 and
    // 129 give 65, and 130 gives 130.
    const Case cases[] = {{64, 0}, {65, 65}, {129, 65}, {130, 130}};
    HANDLE source = MakeKey(software_, u"Many");
    int made = 0;
    for (const Case& c : cases) {
        // `made` carries over between cases, so the source only gains the subkeys still missing.
        // The names are k000, k001 and so on.
        for (; made < c.subkeys; ++made) {
            char name[8];
            snprintf(name, sizeof name, "k%03d", made);
            ZwClose(MakeKey(source, Wide(name)));
        }
        std::u16string hive = u"Offline" + Wide(std::to_string(c.subkeys));
        std::u16string file = u"C:\\" + hive + u".dat";
        // A fresh hive file per case keeps an earlier case's flushes out of the count.
        ASSERT_EQ(RegLoadKeyW(HKEY_USERS, hive.c_str(), file.c_str()), ERROR_SUCCESS);
        HANDLE users = OpenKeyBelow(HKEY_USERS, hive);
        HANDLE destination = MakeKey(users, u"Destination");
        // Flushing before the copy puts Destination into the file with no subkeys. Later flushes
        // then add only the copied subkeys.
        ASSERT_EQ(ZwFlushKey(destination), STATUS_SUCCESS);
        EXPECT_EQ(regCopyTree(source, destination, nullptr, nullptr, 0), 0u) << c.subkeys;
        EXPECT_EQ(SubkeyNames(destination).size(), static_cast<size_t>(c.subkeys));
        // The hive file is copied and the copy is loaded under HKLM\Copy. Counting subkeys there
        // shows what a flush wrote to the file, not what is held in memory.
        WriteLinuxFile("copy.dat", ReadLinuxFile(winsim::Utf8FromWide(hive.c_str()) + ".dat"));
        ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Copy", u"C:\\copy.dat"), ERROR_SUCCESS);
        HANDLE copy = OpenKeyBelow(HKEY_LOCAL_MACHINE, u"Copy\\Destination", KEY_READ);
        EXPECT_EQ(SubkeyNames(copy).size(), c.flushed) << c.subkeys;
        ZwClose(copy);
        // The copy is unloaded so the next case can load its own copy under the same name.
        ASSERT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"Copy"), ERROR_SUCCESS);
        ZwClose(destination);
        ZwClose(users);
    }
    ZwClose(source);
}

TEST_F(KeyTreeTest, DeleteWithAndWithoutTheSubtree)
{
    struct Case {
        const char* what;
        DWORD flags;
        DWORD result;
        bool key_left;
        const char* names_left;  // subkeys of the key when it is left
        const char* level;       // of the failed delete's line; null: no line above INFO
    };
    // Without REGTK_SUBTREE the delete fails with ERROR_ACCESS_DENIED and leaves every subkey.
    // REGTK_QUIET only lowers the log line from ERROR to DEBUG.
    const Case cases[] = {
        {"key only", 0, ERROR_ACCESS_DENIED, true, "guarded inner link", "ERROR"},
        {"key only, quiet", REGTK_QUIET, ERROR_ACCESS_DENIED, true, "guarded inner link", "DEBUG"},
        {"subtree kept key", REGTK_SUBTREE | REGTK_KEEP_KEY | REGTK_TAKE_OWNERSHIP, 0, true, "", nullptr},
        {"subtree", REGTK_SUBTREE | REGTK_TAKE_OWNERSHIP, 0, false, "", nullptr},
    };
    // Needed because "guarded" grants admins read access only. The delete has to take it over
    // before it can go.
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ZwClose(MakeKey(MakeKey(software_, u"Target"), u"Behind"));
    int round = 0;
    for (const Case& c : cases) {
        const std::string name = "Doomed" + std::to_string(++round);
        HANDLE doomed = MakeKey(software_, Wide(name));
        EXPECT_EQ(SetString(doomed, u"Stays", u"yes"), STATUS_SUCCESS);
        // Three nested levels, so removing the subtree has to recurse and not just delete direct
        // children.
        ZwClose(MakeKey(MakeKey(MakeKey(doomed, u"inner"), u"deeper"), u"deepest"));
        MakeLink(doomed, u"link", u"\\Registry\\Machine\\SOFTWARE\\Target");
        // Denied to admins: the delete takes it over first.
        HANDLE guarded = MakeKey(doomed, u"guarded");
        // SetSddl leaves SE_RESTORE_NAME enabled, which lets SYSTEM be set as the owner here.
        SetSddl(guarded, "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)");
        ZwClose(guarded);
        ClearCapturedLines();
        const std::u16string path = Wide("SOFTWARE\\" + name);
        UNICODE_STRING counted = Counted(path);
        EXPECT_EQ(regDeleteKeyU(HKEY_LOCAL_MACHINE, &counted, c.flags), c.result) << c.what;
        if (c.level != nullptr) {
            EXPECT_EQ(
                CapturedText(),
                std::string(c.level) + " Native API call ZwDeleteKey returned 0XC0000121 for SOFTWARE\\" + name + "\n")
                << c.what;
        } else {
            // Lines at INFO or DEBUG may appear, but none at ERROR or WARN.
            EXPECT_EQ(CapturedText().find("ERROR"), std::string::npos) << CapturedText();
            EXPECT_EQ(CapturedText().find("WARN"), std::string::npos) << CapturedText();
        }
        HANDLE left = OpenKeyBelow(software_, Wide(name));
        EXPECT_EQ(left != nullptr, c.key_left) << c.what;
        if (left != nullptr) {
            EXPECT_EQ(Names(left), c.names_left) << c.what;
            // The single value "Stays" survives on a key that is kept, including under
            // REGTK_KEEP_KEY.
            EXPECT_EQ(ValueNames(left).size(), 1u) << c.what;
        }
        // The link was deleted itself, not its target.
        HANDLE target = OpenKeyBelow(software_, u"Target\\Behind");
        // Target\Behind still existing shows that the delete removed the link key and not what it
        // pointed at.
        EXPECT_NE(target, nullptr) << c.what;
        ZwClose(target);
        ZwClose(left);
        ZwClose(doomed);
    }

    // A missing key: no failure only under REGTK_IGNORE_MISSING.
    const std::u16string missing_text = u"SOFTWARE\\Missing";
    UNICODE_STRING missing = Counted(missing_text);
    // Under REGTK_IGNORE_MISSING a key that does not exist counts as deleted and the call returns
    // 0.
    EXPECT_EQ(regDeleteKeyU(HKEY_LOCAL_MACHINE, &missing, REGTK_IGNORE_MISSING), 0u);
    EXPECT_EQ(regDeleteKeyU(HKEY_LOCAL_MACHINE, &missing, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
