// SID replacement in a key's values, chosen by the value's type, in a key's descriptor and values together, and the
// names a scope's lines give its keys.
#include "core/failure_injection.h"
#include "sidchng/reg.h"
#include "sidchng/sidchng.h"
#include "key_support.h"
#include "log_capture.h"
#include "sid_test_support.h"

#include <string.h>

#include <string>

namespace {

// A new SID whose string form is 7 characters longer than the old one's.
const std::vector<BYTE> kLonger = SidBytes("S-1-5-21-4000000000-5-60");

std::vector<BYTE> Utf16(const std::string& text)
{
    std::vector<BYTE> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<BYTE>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// Text as stored with its terminating NUL; a list's elements each with theirs, and one more NUL after them.
std::vector<BYTE> Sz(const std::string& text)
{
    return Utf16(std::string(text) + '\0');
}

std::vector<BYTE> MultiSz(std::initializer_list<std::string> elements)
{
    std::string list;
    for (const std::string& element : elements) {
        list += element + '\0';
    }
    return Sz(list);
}

struct Value {
    std::string name;
    DWORD type;
    std::vector<BYTE> data;
};

class RegValuesTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Values"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr),
                  ERROR_SUCCESS);
    }

    void TearDown() override
    {
        if (initialised_) {
            sidCtxFree(&ctx_);
        }
        RegCloseKey(key_);
        LibraryTest::TearDown();
    }

    void Init(const std::vector<BYTE>& sidNew, DWORD flags, LPCWSTR* valueNames = nullptr)
    {
        ASSERT_EQ(sidCtxInit(&ctx_, SidOld(), const_cast<BYTE*>(sidNew.data()), static_cast<DWORD>(sidNew.size()),
                             flags, valueNames),
                  0u);
        initialised_ = true;
    }

    void Write(const Value& value)
    {
        std::basic_string<WCHAR> name(value.name.begin(), value.name.end());
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size())),
                  ERROR_SUCCESS);
    }

    // The value's type and data, or an empty data with type 0 when it cannot be read.
    Value Read(const std::string& name)
    {
        std::basic_string<WCHAR> wide(name.begin(), name.end());
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key_, wide.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
            return {name, 0, {}};
        }
        std::vector<BYTE> data(size);
        RegQueryValueExW(key_, wide.c_str(), nullptr, &type, data.data(), &size);
        return {name, type, data};
    }

    // The key opened again with the given access.
    HANDLE Opened(ACCESS_MASK access)
    {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Values"), 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    HKEY key_ = nullptr;
    sidCtx ctx_;
    bool initialised_ = false;
    const UNICODE_STRING scopeName_ = {0, 0, const_cast<PWSTR>(TEXT(""))};  // the scope's own key: an empty name
};

bool operator==(const Value& a, const Value& b)
{
    return a.name == b.name && a.type == b.type && a.data == b.data;
}

std::ostream& operator<<(std::ostream& out, const Value& value)
{
    out << value.name << " type " << value.type << " [";
    for (BYTE byte : value.data) {
        out << ' ' << static_cast<int>(byte);
    }
    return out << " ]";
}

std::vector<BYTE> EmbeddedSid(const std::vector<BYTE>& sid)
{
    std::vector<BYTE> data = {0xAA, 0xBB, 0xCC};
    data.insert(data.end(), sid.begin(), sid.end());
    data.insert(data.end(), {0x01, 0x10, 0, 0});
    data.insert(data.end(), sid.begin(), sid.end());
    return data;
}

struct TypeCase {
    Value before;
    std::vector<BYTE> after;  // the data once replaced; empty: unchanged
};

// Every value of a key, each examined by the rule of its type; only those that changed are written.
std::vector<TypeCase> TypeCases()
{
    const std::vector<BYTE> account = SidBytes("S-1-5-21-10-20-30-1001");
    const std::vector<BYTE> accountNew = SidBytes("S-1-5-21-4000000000-5-60-1001");
    const std::string longList(300, 'x');
    return {
        {{"Expand", REG_EXPAND_SZ, Sz("S-1-5-21-10-20-30-500")}, {}},
        {{"Dword", REG_DWORD, {1, 5, 0, 0}}, {}},
        {{"Qword", REG_QWORD, std::vector<BYTE>(kOld.begin(), kOld.begin() + 8)}, {}},
        {{"Link", REG_LINK, Utf16("S-1-5-21-10-20-30-500")}, {}},
        {{"ExpandBinary", REG_EXPAND_SZ, EmbeddedSid(kOld)}, {}},
        // The NUL that follows is the character after the old string form.
        {{"Sz", REG_SZ, Sz("S-1-5-21-10-20-30-500")}, Sz("S-1-5-21-4000000000-5-60-500")},
        {{"SzBare", REG_SZ, Sz("S-1-5-21-10-20-30")}, {}},
        {{"SzWithout", REG_SZ, Utf16("S-1-5-21-10-20-30")}, Utf16("S-1-5-21-4000000000-5-60")},
        {{"SzClasses", REG_SZ, Sz("S-1-5-21-10-20-30_Classes")}, {}},
        // A long list first, so that the list buffer is larger than the next rebuilt list.
        {{"MultiLong", REG_MULTI_SZ, MultiSz({longList, "S-1-5-21-10-20-30-7"})},
         MultiSz({longList, "S-1-5-21-4000000000-5-60-7"})},
        {{"Multi", REG_MULTI_SZ, MultiSz({"a", "S-1-5-21-10-20-30", "S-1-5-21-10-20-305", "S-1-5-21-10-20-30-1001_Classes", "b"})},
         MultiSz({"a", "S-1-5-21-4000000000-5-60", "S-1-5-21-10-20-305", "S-1-5-21-4000000000-5-60-1001_Classes", "b"})},
        {{"MultiClean", REG_MULTI_SZ, MultiSz({"a", "b"})}, {}},
        // A list without its terminators is rebuilt to exactly its own length, with nothing after its last element.
        {{"MultiUnended", REG_MULTI_SZ, Utf16("S-1-5-21-10-20-30-500")}, Utf16("S-1-5-21-4000000000-5-60-500")},
        {{"Binary", REG_BINARY, EmbeddedSid(account)}, EmbeddedSid(accountNew)},
        {{"BinaryClean", REG_BINARY, EmbeddedSid(SidBytes("S-1-5-21-10-20-31-1001"))}, {}},
        {{"None", REG_NONE, EmbeddedSid(kOld)}, EmbeddedSid(kLonger)},
    };
}

TEST_F(RegValuesTest, EachTypeByItsRuleAndOnlyChangedValuesWritten)
{
    const std::vector<TypeCase> cases = TypeCases();
    for (const TypeCase& c : cases) {
        Write(c.before);
    }
    std::string found;
    std::string replaced;
    for (const TypeCase& c : cases) {
        if (!c.after.empty()) {
            found += "INFO Found old SID in value  \\" + c.before.name + " (simulation mode)\n";
            replaced += "DEBUG Replaced old SID in value  \\" + c.before.name + "\n";
        }
    }
    for (int simulate = 1; simulate >= 0; --simulate) {
        Init(kLonger, SIDCHNG_VALUES | (simulate ? SIDCHNG_SIMULATE : 0));
        ClearCapturedLines();
        EXPECT_EQ(regReplaceSIDInValues(key_, &scopeName_, &ctx_), 0u);
        EXPECT_EQ(CapturedText("Matching"), simulate ? found : replaced);
        for (const TypeCase& c : cases) {
            Value expected = c.before;
            if (!simulate && !c.after.empty()) {
                expected.data = c.after;
            }
            EXPECT_EQ(Read(c.before.name), expected) << (simulate ? "simulation" : "replacement");
        }
        sidCtxFree(&ctx_);
        initialised_ = false;
    }
}

// Values longer than 65,535 bytes, or whose replacement grows past that size, are replaced like any other, by name
// and in the enumeration; the query buffer grows to exactly the value's record.
TEST_F(RegValuesTest, ValuesOfAnyLengthAreReplaced)
{
    const std::string old = "S-1-5-21-10-20-30";
    const std::string longer = "S-1-5-21-4000000000-5-60";
    // Characters of padding that bring the stored data to the given size in bytes.
    auto pad = [](size_t bytes, size_t used) { return std::string((bytes - used) / 2, 'x'); };
    std::vector<BYTE> large = EmbeddedSid(kOld);
    large.resize(70000, 0x5A);
    std::vector<BYTE> largeReplaced = EmbeddedSid(kLonger);
    largeReplaced.resize(70000, 0x5A);
    const std::string szTail = pad(65528, Sz(old + "-").size());
    const std::string multiTail = pad(65528, MultiSz({old + "-1", ""}).size());
    const TypeCase cases[] = {
        {{"Large", REG_BINARY, large}, largeReplaced},
        {{"SzGrowing", REG_SZ, Sz(old + "-" + szTail)}, Sz(longer + "-" + szTail)},
        {{"MultiGrowing", REG_MULTI_SZ, MultiSz({old + "-1", multiTail})}, MultiSz({longer + "-1", multiTail})},
    };
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "by name" : "enumerated");
        for (const TypeCase& c : cases) {
            Write(c.before);
        }
        const WCHAR* names[] = {TEXT("Large"), TEXT("SzGrowing"), TEXT("MultiGrowing"), nullptr};
        Init(kLonger, SIDCHNG_VALUES, listed ? names : nullptr);
        EXPECT_EQ(regReplaceSIDInKeyValues(key_, &scopeName_, &ctx_), 0u);
        for (const TypeCase& c : cases) {
            EXPECT_EQ(Read(c.before.name), (Value{c.before.name, c.before.type, c.after}));
        }
        if (listed) {
            EXPECT_EQ(ctx_.queryBuf.size, 12u + 70000u);  // the partial record of the largest value
        }
        sidCtxFree(&ctx_);
        initialised_ = false;
    }
    EXPECT_EQ(CapturedText().find("ERROR"), std::string::npos) << CapturedText();
}

TEST_F(RegValuesTest, ListedValuesOnlyAndMissingOnesInSilence)
{
    for (const char* name : {"Sid", "Security", "Other"}) {
        Write({name, REG_SZ, Sz("S-1-5-21-10-20-30-1001")});
    }
    const WCHAR* names[] = {TEXT("Sid"), TEXT("Missing"), TEXT("Security"), nullptr};
    Init(kNew, SIDCHNG_VALUES, names);
    EXPECT_EQ(regReplaceSIDInKeyValues(key_, &scopeName_, &ctx_), 0u);
    EXPECT_EQ(CapturedText(), "DEBUG Matching SID ..-1001\n"
                              "DEBUG Replaced old SID in value  \\Sid\n"
                              "DEBUG Matching SID ..-1001\n"
                              "DEBUG Replaced old SID in value  \\Security\n");
    EXPECT_EQ(Read("Sid").data, Sz("S-1-5-21-70-80-90-1001"));
    EXPECT_EQ(Read("Security").data, Sz("S-1-5-21-70-80-90-1001"));
    EXPECT_EQ(Read("Other").data, Sz("S-1-5-21-10-20-30-1001"));
}

// Failed queries, enumerations and writes: their lines, their codes, and what goes on after them.
TEST_F(RegValuesTest, FailuresReportedAndTheWalkGoesOnOnlyWhereItShould)
{
    const std::string denied = std::to_string(static_cast<int>(STATUS_ACCESS_DENIED));
    const WCHAR* names[] = {TEXT("A"), TEXT("B"), nullptr};
    struct Case {
        const char* what;
        bool listed;
        ACCESS_MASK access;
        const char* failingWrite;  // a value whose write a rule refuses
        std::string log;
        bool bReplaced;
    };
    const Case cases[] = {
        {"listed values, query refused", true, KEY_SET_VALUE, nullptr,
         "ERROR Win API call ZwQueryValueKey returned " + denied + " for \\A\n" +
             "ERROR Win API call ZwQueryValueKey returned " + denied + " for \\B\n",
         false},
        {"listed values, first write refused", true, KEY_QUERY_VALUE | KEY_SET_VALUE, "A",
         "ERROR Win API call ZwSetValueKey returned " + denied + " for \\A\n" +
             "DEBUG Replaced old SID in value  \\B\n",
         true},
        {"all values, enumeration refused", false, KEY_SET_VALUE, nullptr,
         "ERROR Win API call ZwEnumerateValueKey returned " + denied + " for \n", false},
        {"all values, first write refused", false, KEY_QUERY_VALUE | KEY_SET_VALUE, "A",
         "ERROR Win API call ZwSetValueKey returned " + denied + " for \\A\n", false},
    };
    for (const Case& c : cases) {
        Write({"A", REG_SZ, Sz("S-1-5-21-10-20-30-1")});
        Write({"B", REG_SZ, Sz("S-1-5-21-10-20-30-2")});
        Init(kNew, SIDCHNG_VALUES, c.listed ? names : nullptr);
        if (c.failingWrite != nullptr) {
            ASSERT_TRUE(winsim::FailureAddRule("ZwSetValueKey", winsim::FailureKind::kStatus,
                                               static_cast<DWORD>(STATUS_ACCESS_DENIED), 1, c.failingWrite));
        }
        HANDLE key = Opened(c.access);
        ClearCapturedLines();
        EXPECT_EQ(regReplaceSIDInKeyValues(key, &scopeName_, &ctx_), static_cast<DWORD>(ERROR_ACCESS_DENIED))
            << c.what;
        EXPECT_EQ(CapturedText("Matching"), c.log) << c.what;
        EXPECT_EQ(Read("A").data, Sz("S-1-5-21-10-20-30-1")) << c.what;
        EXPECT_EQ(Read("B").data, Sz(c.bReplaced ? "S-1-5-21-70-80-90-2" : "S-1-5-21-10-20-30-2")) << c.what;
        RegCloseKey(static_cast<HKEY>(key));
        sidCtxFree(&ctx_);
        initialised_ = false;
    }
}

// The descriptor and the values of one key: a failing descriptor leaves the values to be done, and is the result.
TEST_F(RegValuesTest, SingleKeyDoesTheValuesEvenWhenTheDescriptorFails)
{
    ZwClose(GuardedKey(TEXT("Values"), "O:BAG:SYD:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)"));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    struct Case {
        ACCESS_MASK access;
        DWORD result;
        const char* sddl;
    };
    const Case cases[] = {
        {KEY_QUERY_VALUE | KEY_SET_VALUE, ERROR_ACCESS_DENIED,
         "O:BAG:SYD:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)"},
        {KEY_QUERY_VALUE | KEY_SET_VALUE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, 0,
         "O:BAG:SYD:(A;;KA;;;S-1-5-21-70-80-90-1001)(A;;KA;;;BA)"},
    };
    for (const Case& c : cases) {
        Write({"Sid", REG_SZ, Sz("S-1-5-21-10-20-30-1001")});
        Init(kNew, SIDCHNG_VALUES | SIDCHNG_SECURITY);
        HANDLE key = Opened(c.access);
        EXPECT_EQ(regReplaceSIDInSingleKey(key, &scopeName_, &ctx_), c.result);
        EXPECT_EQ(Read("Sid").data, Sz("S-1-5-21-70-80-90-1001"));
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Values")), c.sddl);
        RegCloseKey(static_cast<HKEY>(key));
        sidCtxFree(&ctx_);
        initialised_ = false;
    }
}

}  // namespace

namespace {

// A scope's own key is named by its path in its lines, the keys below it by their paths relative to it.
TEST_F(RegValuesTest, AScopesOwnKeyIsNamedInItsLines)
{
    const std::vector<BYTE> account = SidBytes("S-1-5-21-10-20-30-1001");
    Write({"Owner", REG_BINARY, account});
    HKEY below = nullptr;
    ASSERT_EQ(RegCreateKeyExW(key_, TEXT("Below"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(below, TEXT("Owner"), 0, REG_BINARY, account.data(), static_cast<DWORD>(account.size())),
              ERROR_SUCCESS);
    RegCloseKey(below);
    ClearCapturedLines();
    EXPECT_EQ(sidReplaceInKeyPath(HKEY_LOCAL_MACHINE, SIDCHNG_VALUES | SIDCHNG_RECURSIVE | SIDCHNG_SIMULATE,
                                  TEXT("SOFTWARE\\Values"), nullptr, SidOld(), 24, SidNew(), 24),
              0u);
    EXPECT_EQ(CapturedText("Matching SID"),
              "INFO Found old SID in value  SOFTWARE\\Values\\Owner (simulation mode)\n"
              "INFO Found old SID in value  Below\\Owner (simulation mode)\n");
}

}  // namespace
