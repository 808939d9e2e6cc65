// The native key layer: key objects with an identity, symbolic links, Windows' order, volatile keys and the
// information forms at their boundary sizes.
#include <windows.h>

#include "core/failure_injection.h"
#include "machine/machine_reboot.h"
#include "ntdll/registry_store.h"
#include "machine_fixture.h"
#include "native_key_support.h"

#include <stddef.h>

#include <chrono>
#include <thread>

namespace {

constexpr const char16_t* kSoftware = u"\\Registry\\Machine\\SOFTWARE";

class NativeKeyTest : public MachineTest {
protected:
    void TearDown() override
    {
        for (HANDLE key : open_) {
            ZwClose(key);
        }
        MachineTest::TearDown();
    }

    // A key of SOFTWARE made (or opened) with every right; closed with the test.
    HANDLE Make(const std::u16string& below, ULONG options = 0, const std::u16string& class_name = u"")
    {
        HANDLE key = nullptr;
        NTSTATUS status = CreateKey(kSoftware + (u"\\" + below), KEY_ALL_ACCESS, &key, options, OBJ_CASE_INSENSITIVE,
                                    class_name);
        EXPECT_EQ(status, STATUS_SUCCESS) << winsim::Utf8FromWide(below.c_str());
        open_.push_back(key);
        return key;
    }

    std::vector<HANDLE> open_;
};

TEST_F(NativeKeyTest, HandleToADeletedKeyNeverRebinds)
{
    HANDLE deleter = Make(u"Gone");
    HANDLE reader = nullptr;
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\gone", KEY_READ | KEY_SET_VALUE, &reader), STATUS_SUCCESS);
    ASSERT_EQ(ZwDeleteKey(deleter), STATUS_SUCCESS);
    HANDLE again = Make(u"Gone");  // a new key of the same name
    ASSERT_EQ(SetString(again, u"Value", u"new key"), STATUS_SUCCESS);

    BYTE buffer[256];
    ULONG length = 0;
    UNICODE_STRING value = Counted(u"Value");
    for (HANDLE key : {deleter, reader}) {
        EXPECT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length), STATUS_KEY_DELETED);
        EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &length), STATUS_KEY_DELETED);
        EXPECT_EQ(ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, buffer, sizeof buffer, &length),
                  STATUS_KEY_DELETED);
        EXPECT_EQ(ZwQueryValueKey(key, &value, KeyValuePartialInformation, buffer, sizeof buffer, &length),
                  STATUS_KEY_DELETED);
        EXPECT_EQ(SetString(key, u"Value", u"lost"), STATUS_KEY_DELETED);
        EXPECT_EQ(ZwFlushKey(key), STATUS_KEY_DELETED);
        HANDLE below = nullptr;
        EXPECT_EQ(OpenKey(u"", KEY_READ, &below, OBJ_CASE_INSENSITIVE, key), STATUS_KEY_DELETED);
    }
    EXPECT_EQ(ZwDeleteKey(deleter), STATUS_KEY_DELETED);
    NTSTATUS status;
    EXPECT_EQ(ValueData(again, u"Value", &status).size(), sizeof(u"new key"));
    EXPECT_EQ(ZwClose(reader), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(reader), STATUS_INVALID_HANDLE);
}

TEST_F(NativeKeyTest, DeleteAndCreateRules)
{
    HANDLE parent = Make(u"Parent");
    Make(u"Parent\\Child");
    EXPECT_EQ(ZwDeleteKey(parent), STATUS_CANNOT_DELETE);  // it has a subkey
    HANDLE key = nullptr;
    EXPECT_EQ(CreateKey(std::u16string(kSoftware) + u"\\Missing\\Child", KEY_READ, &key), STATUS_OBJECT_NAME_NOT_FOUND);
    HANDLE read_only = nullptr;
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Parent", KEY_READ, &read_only), STATUS_SUCCESS);
    open_.push_back(read_only);
    EXPECT_EQ(ZwDeleteKey(read_only), STATUS_ACCESS_DENIED);
    EXPECT_EQ(SetString(read_only, u"Value", u"x"), STATUS_ACCESS_DENIED);
    ULONG disposition = 0;
    ASSERT_EQ(CreateKey(std::u16string(kSoftware) + u"\\PARENT\\child", KEY_READ, &key, 0, OBJ_CASE_INSENSITIVE, u"",
                        &disposition),
              STATUS_SUCCESS);
    open_.push_back(key);
    EXPECT_EQ(disposition, static_cast<ULONG>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(KeyFullName(key), "\\REGISTRY\\MACHINE\\SOFTWARE\\Parent\\Child");

    // Names outside the registry, and names of the wrong form.
    struct Case {
        const char16_t* name;
        HANDLE root;
        NTSTATUS status;
    };
    for (const Case& c : {Case{u"\\Registry\\Nowhere\\X", nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
                          Case{u"SOFTWARE", nullptr, STATUS_OBJECT_PATH_SYNTAX_BAD},
                          Case{u"\\Registry\\Machine\\SOFTWARE", parent, STATUS_OBJECT_PATH_SYNTAX_BAD},
                          Case{u"\\Registry\\Machine\\SOFTWARE\\\\Parent", nullptr, STATUS_OBJECT_NAME_INVALID},
                          Case{u"Child", parent, STATUS_SUCCESS}}) {
        HANDLE opened = nullptr;
        EXPECT_EQ(OpenKey(c.name, KEY_READ, &opened, OBJ_CASE_INSENSITIVE, c.root), c.status)
            << winsim::Utf8FromWide(c.name);
        ZwClose(opened);
    }
    // A rule of the failure injection makes a native call return its status.
    ASSERT_TRUE(winsim::FailureAddRule("ZwOpenKey", winsim::FailureKind::kStatus, STATUS_INSUFFICIENT_RESOURCES, 1,
                                       "Child"));
    EXPECT_EQ(OpenKey(u"Child", KEY_READ, &key, OBJ_CASE_INSENSITIVE, parent), STATUS_INSUFFICIENT_RESOURCES);
}

TEST_F(NativeKeyTest, LinkFollowedOrOpenedAsItself)
{
    HANDLE target = Make(u"Target");
    ASSERT_EQ(SetString(target, u"Where", u"target"), STATUS_SUCCESS);
    Make(u"Target\\Below");
    HANDLE link = Make(u"Link", REG_OPTION_CREATE_LINK);
    std::u16string path = std::u16string(kSoftware) + u"\\Target";
    ASSERT_EQ(SetValue(link, u"SymbolicLinkValue", REG_LINK, path.data(), static_cast<ULONG>(path.size() * 2)),
              STATUS_SUCCESS);

    struct Case {
        const char16_t* name;
        ULONG attributes;
        const char* opened;
    };
    for (const Case& c : {Case{u"Link", OBJ_CASE_INSENSITIVE, "\\REGISTRY\\MACHINE\\SOFTWARE\\Target"},
                          Case{u"link", OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, "\\REGISTRY\\MACHINE\\SOFTWARE\\Link"},
                          Case{u"Link\\Below", OBJ_CASE_INSENSITIVE | OBJ_OPENLINK,
                               "\\REGISTRY\\MACHINE\\SOFTWARE\\Target\\Below"}}) {
        HANDLE key = nullptr;
        ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\" + c.name, KEY_READ, &key, c.attributes), STATUS_SUCCESS);
        EXPECT_EQ(KeyFullName(key), c.opened) << winsim::Utf8FromWide(c.name);
        ZwClose(key);
    }
    EXPECT_EQ(CreateKey(std::u16string(kSoftware) + u"\\Link", KEY_READ, &link, REG_OPTION_CREATE_LINK),
              STATUS_OBJECT_NAME_COLLISION);

    // Deleting the link itself leaves its target; a link to a missing key leads nowhere.
    HANDLE itself = nullptr;
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Link", DELETE, &itself, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK),
              STATUS_SUCCESS);
    EXPECT_EQ(ZwDeleteKey(itself), STATUS_SUCCESS);
    ZwClose(itself);
    NTSTATUS status;
    EXPECT_EQ(ValueData(target, u"Where", &status).size(), sizeof(u"target"));
    HANDLE dangling = Make(u"Dangling", REG_OPTION_CREATE_LINK);
    std::u16string nowhere = std::u16string(kSoftware) + u"\\Nowhere";
    ASSERT_EQ(SetValue(dangling, u"SymbolicLinkValue", REG_LINK, nowhere.data(), static_cast<ULONG>(nowhere.size() * 2)),
              STATUS_SUCCESS);
    HANDLE key = nullptr;
    EXPECT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Dangling", KEY_READ, &key), STATUS_OBJECT_NAME_NOT_FOUND);
}

// Subkeys come in Windows' order (folded units compared as numbers), values in the order they were first set, and
// a change shows in the next enumeration.
TEST_F(NativeKeyTest, EnumerationOrder)
{
    HANDLE list = Make(u"List");
    for (const char16_t* name : {u"_under", u"zeta", u"Äpfel", u"apple", u"[x", u"Apfel", u"b", u"app"}) {
        Make(std::u16string(u"List\\") + name);
    }
    EXPECT_EQ(SubkeyNames(list),
              (std::vector<std::u16string>{u"Apfel", u"app", u"apple", u"b", u"zeta", u"[x", u"_under", u"Äpfel"}));
    Make(u"List\\aardvark");
    EXPECT_EQ(SubkeyNames(list).front(), u"aardvark");

    DWORD number = 1;
    for (const char16_t* name : {u"second", u"First", u"third", u"FIRST"}) {
        ASSERT_EQ(SetValue(list, name, REG_DWORD, &number, sizeof number), STATUS_SUCCESS);
    }
    EXPECT_EQ(ValueNames(list), (std::vector<std::u16string>{u"second", u"First", u"third"}));
}

// A handle keeps what it listed only until its own key changes, through any handle or the path API: subkeys made
// and deleted (a whole tree too, whose keys' handles then answer STATUS_KEY_DELETED), values set and deleted, and a
// listed subkey's last write time after a value was written in it.
TEST_F(NativeKeyTest, KeptListingsFollowChangesMadeElsewhere)
{
    HANDLE writer = Make(u"Kept");
    HANDLE child = Make(u"Kept\\Child");
    Make(u"Kept\\Tree");
    Make(u"Kept\\Tree\\Deep");
    HANDLE reader = nullptr;
    HANDLE deep_reader = nullptr;
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Kept", KEY_READ, &reader), STATUS_SUCCESS);
    open_.push_back(reader);
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Kept\\Tree\\Deep", KEY_READ, &deep_reader), STATUS_SUCCESS);
    open_.push_back(deep_reader);
    EXPECT_EQ(SubkeyNames(reader), (std::vector<std::u16string>{u"Child", u"Tree"}));
    EXPECT_EQ(SubkeyNames(deep_reader), std::vector<std::u16string>{});
    EXPECT_EQ(ValueNames(reader), std::vector<std::u16string>{});

    auto last_write = [](HANDLE key, bool listed) {
        BYTE buffer[256];
        ULONG length = 0;
        NTSTATUS status = listed ? ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &length)
                                 : ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length);
        EXPECT_EQ(status, STATUS_SUCCESS);
        return reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer)->LastWriteTime.QuadPart;
    };
    LONGLONG listed_before = last_write(reader, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(SetString(child, u"Value", u"written"), STATUS_SUCCESS);
    EXPECT_GT(last_write(child, false), listed_before);
    EXPECT_EQ(last_write(reader, true), last_write(child, false));

    Make(u"Kept\\Added");
    EXPECT_EQ(SubkeyNames(reader), (std::vector<std::u16string>{u"Added", u"Child", u"Tree"}));
    ASSERT_EQ(ZwDeleteKey(child), STATUS_SUCCESS);
    EXPECT_EQ(SubkeyNames(reader), (std::vector<std::u16string>{u"Added", u"Tree"}));

    ASSERT_EQ(SetString(writer, u"One", u"1"), STATUS_SUCCESS);
    ASSERT_EQ(SetString(writer, u"Two", u"2"), STATUS_SUCCESS);
    EXPECT_EQ(ValueNames(reader), (std::vector<std::u16string>{u"One", u"Two"}));
    UNICODE_STRING one = Counted(u"One");
    ASSERT_EQ(ZwDeleteValueKey(writer, &one), STATUS_SUCCESS);
    EXPECT_EQ(ValueNames(reader), std::vector<std::u16string>{u"Two"});

    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin(&winsim::kRegistrySchema));
        winsim::RegKeyId tree = 0;
        ASSERT_EQ(winsim::RegStoreOpenKey(transaction.db, u"HKLM\\SOFTWARE\\Kept\\Tree", &tree),
                  static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(winsim::RegStoreDeleteTree(transaction.db, tree), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(SubkeyNames(reader), std::vector<std::u16string>{u"Added"});
    BYTE buffer[256];
    ULONG length = 0;
    EXPECT_EQ(ZwEnumerateKey(deep_reader, 0, KeyBasicInformation, buffer, sizeof buffer, &length), STATUS_KEY_DELETED);
}

TEST_F(NativeKeyTest, VolatileKeysEndWithTheMachine)
{
    Make(u"Runtime", REG_OPTION_VOLATILE);
    HANDLE key = nullptr;
    EXPECT_EQ(CreateKey(std::u16string(kSoftware) + u"\\Runtime\\Kept", KEY_READ, &key), STATUS_CHILD_MUST_BE_VOLATILE);
    Make(u"Runtime\\Gone", REG_OPTION_VOLATILE);
    Make(u"Kept");
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error)) << error;
    EXPECT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Runtime", KEY_READ, &key), STATUS_OBJECT_NAME_NOT_FOUND);
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Kept", KEY_READ, &key), STATUS_SUCCESS);
    ZwClose(key);
}

// A key's flags tell how it was made: volatile, a link; a value named like a link's target makes no link.
TEST_F(NativeKeyTest, FlagsTellVolatileAndLinkKeys)
{
    const std::u16string target = std::u16string(kSoftware) + u"\\Plain";
    struct Case {
        const char16_t* name;
        ULONG options;
        ULONG flags;
    };
    for (const Case& c : {Case{u"Plain", 0, 0}, Case{u"Runtime", REG_OPTION_VOLATILE, REG_FLAG_VOLATILE},
                          Case{u"Link", REG_OPTION_CREATE_LINK, REG_FLAG_LINK},
                          Case{u"LinkLike", 0, 0}}) {
        SCOPED_TRACE(winsim::Utf8FromWide(c.name));
        HANDLE key = Make(c.name, c.options);
        if (c.options != REG_OPTION_VOLATILE && std::u16string(c.name) != u"Plain") {
            ASSERT_EQ(SetValue(key, u"SymbolicLinkValue", REG_LINK, target.data(),
                               static_cast<ULONG>(target.size() * 2)),
                      STATUS_SUCCESS);
        }
        KEY_FLAGS_INFORMATION flags = {7, 7, 7};
        ULONG length = 0;
        EXPECT_EQ(ZwQueryKey(key, KeyFlagsInformation, &flags, sizeof flags - 1, &length), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(length, sizeof flags);
        ASSERT_EQ(ZwQueryKey(key, KeyFlagsInformation, &flags, sizeof flags, &length), STATUS_SUCCESS);
        EXPECT_EQ(std::vector<ULONG>({flags.Wow64Flags, flags.KeyFlags, flags.ControlFlags}),
                  std::vector<ULONG>({0, c.flags, 0}));
    }
    HANDLE reader = nullptr;
    ASSERT_EQ(OpenKey(std::u16string(kSoftware) + u"\\Plain", KEY_ENUMERATE_SUB_KEYS, &reader), STATUS_SUCCESS);
    open_.push_back(reader);
    KEY_FLAGS_INFORMATION flags;
    ULONG length = 0;
    EXPECT_EQ(ZwQueryKey(reader, KeyFlagsInformation, &flags, sizeof flags, &length), STATUS_ACCESS_DENIED);
    HANDLE software = nullptr;
    ASSERT_EQ(OpenKey(kSoftware, KEY_READ, &software), STATUS_SUCCESS);
    open_.push_back(software);
    EXPECT_EQ(ZwEnumerateKey(software, 0, KeyFlagsInformation, &flags, sizeof flags, &length),
              STATUS_INVALID_PARAMETER);
}

// A rule for a native call on a key handle may name the key by its full name: then only that key's calls fail.
TEST_F(NativeKeyTest, RulesOfHandleCallsNameTheKey)
{
    HANDLE hit = Make(u"Hit");
    HANDLE other = Make(u"Other");
    BYTE buffer[64];
    ULONG length = 0;
    const char* name = "\\REGISTRY\\MACHINE\\SOFTWARE\\hit";
    for (const char* call : {"ZwQueryKey", "ZwEnumerateKey", "ZwEnumerateValueKey", "ZwQuerySecurityObject",
                             "ZwSetSecurityObject", "ZwFlushKey", "ZwDeleteKey"}) {
        ASSERT_TRUE(winsim::FailureAddRule(call, winsim::FailureKind::kStatus,
                                           static_cast<DWORD>(STATUS_INSUFFICIENT_RESOURCES), 1, name));
    }
    auto calls = [&](HANDLE key) {
        std::vector<NTSTATUS> statuses;
        statuses.push_back(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length));
        statuses.push_back(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, sizeof buffer, &length));
        statuses.push_back(ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, buffer, sizeof buffer, &length));
        statuses.push_back(ZwQuerySecurityObject(key, OWNER_SECURITY_INFORMATION, buffer, sizeof buffer, &length));
        statuses.push_back(ZwSetSecurityObject(key, OWNER_SECURITY_INFORMATION, buffer));
        statuses.push_back(ZwFlushKey(key));
        statuses.push_back(ZwDeleteKey(key));
        return statuses;
    };
    const NTSTATUS failed = STATUS_INSUFFICIENT_RESOURCES;
    EXPECT_EQ(calls(other), std::vector<NTSTATUS>({STATUS_SUCCESS, STATUS_NO_MORE_ENTRIES, STATUS_NO_MORE_ENTRIES,
                                                   STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS}));
    EXPECT_EQ(calls(hit), std::vector<NTSTATUS>({failed, failed, failed, failed, failed, failed, failed}));
    EXPECT_EQ(ZwDeleteKey(hit), STATUS_SUCCESS);  // each rule fired once
}

// Every form at the sizes where its status changes: one byte short of the fixed part (nothing written), the fixed
// part alone, one byte short of the whole record, and the whole record.
TEST_F(NativeKeyTest, InformationFormsAtTheirBoundaries)
{
    HANDLE key = Make(u"Forms", 0, u"Cls");
    Make(u"Forms\\Sub");
    BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DWORD four = 4;
    ASSERT_EQ(SetValue(key, u"v", REG_DWORD, &four, sizeof four), STATUS_SUCCESS);
    ASSERT_EQ(SetValue(key, u"longer", REG_BINARY, eight, sizeof eight), STATUS_SUCCESS);
    HANDLE software = nullptr;
    ASSERT_EQ(OpenKey(kSoftware, KEY_READ, &software), STATUS_SUCCESS);
    open_.push_back(software);
    ULONG forms_index = 0;
    for (const std::u16string& name : SubkeyNames(software)) {
        if (name == u"Forms") {
            break;
        }
        ++forms_index;
    }

    struct Case {
        const char* form;
        size_t fixed;
        size_t total;
        NTSTATUS (*call)(HANDLE key, ULONG index, PVOID buffer, ULONG length, PULONG result);
        size_t checked_offset;  // a member of the fixed part and the value it must hold
        ULONG checked_value;
    };
    const Case cases[] = {
        {"KeyBasicInformation", offsetof(KEY_BASIC_INFORMATION, Name), 16 + 10,
         [](HANDLE k, ULONG i, PVOID b, ULONG l, PULONG r) { return ZwEnumerateKey(k, i, KeyBasicInformation, b, l, r); },
         offsetof(KEY_BASIC_INFORMATION, NameLength), 10},
        {"KeyNodeInformation", offsetof(KEY_NODE_INFORMATION, Name), 24 + 10 + 6,
         [](HANDLE k, ULONG i, PVOID b, ULONG l, PULONG r) { return ZwEnumerateKey(k, i, KeyNodeInformation, b, l, r); },
         offsetof(KEY_NODE_INFORMATION, ClassOffset), 24 + 10},
        {"KeyFullInformation", offsetof(KEY_FULL_INFORMATION, Class), 44 + 6,
         [](HANDLE k, ULONG i, PVOID b, ULONG l, PULONG r) { return ZwEnumerateKey(k, i, KeyFullInformation, b, l, r); },
         offsetof(KEY_FULL_INFORMATION, MaxValueNameLen), 12},
        {"KeyNameInformation", offsetof(KEY_NAME_INFORMATION, Name), 4 + 2 * 32,
         [](HANDLE k, ULONG, PVOID b, ULONG l, PULONG r) { return ZwQueryKey(k, KeyNameInformation, b, l, r); },
         offsetof(KEY_NAME_INFORMATION, NameLength), 2 * 32},
        {"KeyValueBasicInformation", offsetof(KEY_VALUE_BASIC_INFORMATION, Name), 12 + 12,
         [](HANDLE k, ULONG, PVOID b, ULONG l, PULONG r) {
             return ZwEnumerateValueKey(k, 1, KeyValueBasicInformation, b, l, r);
         },
         offsetof(KEY_VALUE_BASIC_INFORMATION, Type), REG_BINARY},
        {"KeyValueFullInformation", offsetof(KEY_VALUE_FULL_INFORMATION, Name), 20 + 12 + 8,
         [](HANDLE k, ULONG, PVOID b, ULONG l, PULONG r) {
             return ZwEnumerateValueKey(k, 1, KeyValueFullInformation, b, l, r);
         },
         offsetof(KEY_VALUE_FULL_INFORMATION, DataOffset), 20 + 12},
        {"KeyValuePartialInformation", offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data), 12 + 8,
         [](HANDLE k, ULONG, PVOID b, ULONG l, PULONG r) {
             UNICODE_STRING name = Counted(u"longer");
             return ZwQueryValueKey(k, &name, KeyValuePartialInformation, b, l, r);
         },
         offsetof(KEY_VALUE_PARTIAL_INFORMATION, DataLength), 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        bool of_subkey = c.form[3] != 'V' && std::string(c.form) != "KeyNameInformation";
        HANDLE asked = of_subkey ? software : key;
        ULONG index = of_subkey ? forms_index : 0;
        struct Size {
            size_t length;
            NTSTATUS status;
        };
        for (const Size& size : {Size{c.fixed - 1, STATUS_BUFFER_TOO_SMALL}, Size{c.fixed, STATUS_BUFFER_OVERFLOW},
                                 Size{c.total - 1, STATUS_BUFFER_OVERFLOW}, Size{c.total, STATUS_SUCCESS}}) {
            std::vector<BYTE> buffer(c.total + 8, 0xCC);
            ULONG result = 0;
            EXPECT_EQ(c.call(asked, index, buffer.data(), static_cast<ULONG>(size.length), &result), size.status)
                << size.length;
            EXPECT_EQ(result, c.total);
            ULONG checked = 0;
            memcpy(&checked, buffer.data() + c.checked_offset, sizeof checked);
            if (size.status == STATUS_BUFFER_TOO_SMALL) {
                EXPECT_EQ(buffer[0], 0xCC);  // nothing written
            } else {
                EXPECT_EQ(checked, c.checked_value);
            }
            EXPECT_EQ(buffer[size.length], 0xCC);  // nothing written past the length given
        }
    }
    // The whole node and full records, and a key without a class.
    BYTE buffer[128];
    ULONG result = 0;
    ASSERT_EQ(ZwEnumerateKey(software, forms_index, KeyNodeInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* node = reinterpret_cast<KEY_NODE_INFORMATION*>(buffer);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer + node->ClassOffset), node->ClassLength / 2), u"Cls");
    ASSERT_EQ(ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buffer);
    EXPECT_EQ(std::vector<ULONG>({full->SubKeys, full->MaxNameLen, full->Values, full->MaxValueNameLen,
                                  full->MaxValueDataLen}),
              std::vector<ULONG>({1, 6, 2, 12, 8}));
    ASSERT_EQ(ZwEnumerateKey(key, 0, KeyNodeInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    EXPECT_EQ(node->ClassOffset, 0xFFFFFFFFu);
    EXPECT_EQ(ZwEnumerateKey(key, 1, KeyNodeInformation, buffer, sizeof buffer, &result), STATUS_NO_MORE_ENTRIES);
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyNameInformation, buffer, sizeof buffer, &result), STATUS_INVALID_PARAMETER);
}

}  // namespace
