// The depth-first key scan: visit order, paths and depths, the callback's codes, restarts, the depth limit, failed
// enumerations and queries, and the owner, group and DACL of a subkey that had to be taken over, written back after
// its visit.
#include "core/failure_injection.h"
#include "regtk/regtk.h"
#include "key_support.h"
#include "log_capture.h"
#include "native_key_support.h"
#include "text_lines.h"

#include <string>
#include <vector>

namespace {

// A key below HKLM\SOFTWARE\Scan (made with the missing keys above it), with a class when one is given.
void MakeKey(const std::u16string& path, const std::u16string& class_name = u"")
{
    HKEY key = nullptr;
    std::u16string full = u"SOFTWARE\\Scan" + (path.empty() ? path : u"\\" + path);
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, full.c_str(), 0,
                              class_name.empty() ? nullptr : const_cast<WCHAR*>(class_name.c_str()), 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << winsim::Utf8FromWide(full.c_str());
    RegCloseKey(key);
}

HANDLE OpenScanRoot(const std::u16string& path = u"SOFTWARE\\Scan")
{
    HANDLE root = nullptr;
    DWORD error = 0;
    EXPECT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, 0, &root, &error));
    return root;
}

std::string Text(PCUNICODE_STRING text)
{
    return winsim::Utf8FromWide(text->Buffer, text->Length / sizeof(WCHAR));
}

// What a test's callback does, and what it saw: one line per visit.
struct Recorder {
    // Answers a pre-visit (node set) or post-visit; may fill the subscope. Null: descend, no post-visit.
    int (*decide)(Recorder* recorder, HANDLE parent, const std::string& path, bool pre,
                  regScanSubscope* subscope) = nullptr;
    std::vector<std::string> visits;
    int counter = 0;
};

int RecordingCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                      regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD)
{
    Recorder* recorder = static_cast<Recorder*>(scanObject);
    std::string line = (node != nullptr ? "pre " : "post ") + Text(path) + " " + std::to_string(depth);
    if (context != nullptr) {
        line += " in " + std::to_string(reinterpret_cast<ULONG_PTR>(context));
    }
    if (node != nullptr && node->ClassLength != 0) {
        const BYTE* base = reinterpret_cast<const BYTE*>(node);
        line += " class " + winsim::Utf8FromWide(reinterpret_cast<const WCHAR*>(base + node->ClassOffset),
                                                 node->ClassLength / sizeof(WCHAR));
    }
    recorder->visits.push_back(line);
    return recorder->decide != nullptr ? recorder->decide(recorder, key, Text(path), node != nullptr, subscope)
                                       : REGSCAN_DESCEND;
}

class KeyScanTest : public LibraryTest {};

TEST_F(KeyScanTest, SubkeysVisitedDepthFirstWithPathsDepthsAndContexts)
{
    MakeKey(u"");
    HANDLE root = OpenScanRoot();
    Recorder recorder;
    EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), 0u);
    EXPECT_TRUE(recorder.visits.empty());  // a root without subkeys

    MakeKey(u"alpha", u"Kind");
    MakeKey(u"alpha\\beta\\gamma");
    MakeKey(u"alpha\\delta");
    MakeKey(u"epsilon");
    // "alpha" asks for a post-visit, with 7 as the context of its subtree; "beta" and the rest ask nothing.
    recorder.decide = [](Recorder*, HANDLE, const std::string& path, bool pre, regScanSubscope* subscope) {
        if (pre && path == "alpha") {
            subscope->context = reinterpret_cast<PVOID>(7);
        } else if (!pre) {
            subscope->context = nullptr;
            return REGSCAN_SKIP;
        }
        return REGSCAN_DESCEND;
    };
    EXPECT_EQ(regScan(root, RecordingCallback, reinterpret_cast<PVOID>(3), &recorder, 0), 0u);
    EXPECT_EQ(Joined(recorder.visits),
              "pre alpha 1 in 3 class Kind\n"
              "pre alpha\\beta 2 in 7\n"
              "pre alpha\\beta\\gamma 3\n"
              "pre alpha\\delta 2 in 7\n"
              "post alpha 1 in 3\n"
              "pre epsilon 1 in 3\n");
    EXPECT_EQ(CapturedText(), "");
    ZwClose(root);
}

TEST_F(KeyScanTest, CallbackCodesAndSubscopeChecks)
{
    MakeKey(u"a\\x");
    MakeKey(u"b");
    struct Case {
        const char* what;
        int pre;           // answer to the pre-visit of "a" (others descend)
        PVOID context;     // left in the subscope by that pre-visit
        PVOID held;
        int post;          // answer to the post-visit of "a"
        bool post_cleans;  // the post-visit zeroes the subscope
        DWORD result;
        const char* visits;
        const char* log;
    };
    PVOID some = reinterpret_cast<PVOID>(1);
    const Case cases[] = {
        {"skip", REGSCAN_SKIP, nullptr, nullptr, 0, true, 0, "pre a 1\npre b 1\n", ""},
        {"descend", REGSCAN_DESCEND, nullptr, nullptr, 0, true, 0, "pre a 1\npre a\\x 2\npre b 1\n", ""},
        {"fail", REGSCAN_FAIL, nullptr, nullptr, 0, true, ERROR_GEN_FAILURE, "pre a 1\n", ""},
        {"unexpected", 7, nullptr, nullptr, 0, true, ERROR_INTERNAL_ERROR, "pre a 1\n",
         "ERROR callback on a returned unexpected code 7\n"},
        {"held only", REGSCAN_DESCEND, nullptr, some, 0, true, ERROR_INTERNAL_ERROR, "pre a 1\npre a\\x 2\n",
         "ERROR subscope is not cleaned\n"},
        {"post skip", REGSCAN_DESCEND, some, some, REGSCAN_SKIP, true, 0,
         "pre a 1\npre a\\x 2 in 1\npost a 1\npre b 1\n", ""},
        {"post fail", REGSCAN_DESCEND, some, nullptr, REGSCAN_FAIL, true, ERROR_GEN_FAILURE,
         "pre a 1\npre a\\x 2 in 1\npost a 1\n", ""},
        {"post descend", REGSCAN_DESCEND, some, nullptr, REGSCAN_DESCEND, true, ERROR_INTERNAL_ERROR,
         "pre a 1\npre a\\x 2 in 1\npost a 1\n", "ERROR callback returned unexpected code 1\n"},
        {"post unexpected", REGSCAN_DESCEND, some, nullptr, -1, true, ERROR_INTERNAL_ERROR,
         "pre a 1\npre a\\x 2 in 1\npost a 1\n", "ERROR callback returned unexpected code -1\n"},
        {"post leaves subscope", REGSCAN_DESCEND, some, nullptr, REGSCAN_SKIP, false, ERROR_INTERNAL_ERROR,
         "pre a 1\npre a\\x 2 in 1\npost a 1\n", "ERROR subscope is not cleaned\n"},
    };
    HANDLE root = OpenScanRoot();
    static const Case* current;
    for (const Case& c : cases) {
        current = &c;
        ClearCapturedLines();
        Recorder recorder;
        recorder.decide = [](Recorder*, HANDLE, const std::string& path, bool pre, regScanSubscope* subscope) {
            if (path != "a") {
                return REGSCAN_DESCEND;
            }
            if (pre) {
                subscope->context = current->context;
                subscope->held = current->held;
                return current->pre;
            }
            if (current->post_cleans) {
                *subscope = {nullptr, nullptr, nullptr};
            }
            return current->post;
        };
        EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), c.result) << c.what;
        EXPECT_EQ(Joined(recorder.visits), c.visits) << c.what;
        EXPECT_EQ(CapturedText(), c.log) << c.what;
    }
    ZwClose(root);
}

// Copies the subkey `from` of `parent` to `to` (with its subtree) and deletes it.
void MoveKey(HANDLE parent, const std::u16string& from, const std::u16string& to)
{
    UNICODE_STRING name = Counted(to);
    HANDLE copy = nullptr;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    EXPECT_EQ(ZwCreateKey(&copy, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr), STATUS_SUCCESS);
    HANDLE source = nullptr;
    UNICODE_STRING old_name = Counted(from);
    InitializeObjectAttributes(&attributes, &old_name, OBJ_CASE_INSENSITIVE, parent, nullptr);
    EXPECT_EQ(ZwOpenKey(&source, KEY_READ, &attributes), STATUS_SUCCESS);
    EXPECT_EQ(regCopyTree(source, copy, nullptr, nullptr, 0), 0u);
    ZwClose(source);
    ZwClose(copy);
    EXPECT_EQ(regDeleteKeyU(parent, &old_name, REGTK_SUBTREE), 0u);
}

TEST_F(KeyScanTest, RestartEnumeratesTheParentAgainInItsNewOrder)
{
    MakeKey(u"a");
    MakeKey(u"b\\inside");
    MakeKey(u"c");
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));  // the copy carries the SACLs
    HANDLE root = OpenScanRoot();
    struct Case {
        const char* what;
        int (*decide)(Recorder*, HANDLE, const std::string&, bool, regScanSubscope*);
        const char* visits;
    };
    const Case cases[] = {
        // The first visit of "b" restarts: "a" is visited again, then "b" is entered.
        {"restart once",
         [](Recorder* recorder, HANDLE, const std::string& path, bool, regScanSubscope*) {
             return path == "b" && recorder->counter++ == 0 ? REGSCAN_RESTART : REGSCAN_DESCEND;
         },
         "pre a 1\npre b 1\npre a 1\npre b 1\npre b\\inside 2\npre c 1\n"},
        // "b" moves to "aa" (its subkey goes with it): the walk meets it under the new name, before "c".
        {"moved",
         [](Recorder*, HANDLE parent, const std::string& path, bool, regScanSubscope*) {
             if (path != "b") {
                 return REGSCAN_DESCEND;
             }
             MoveKey(parent, u"b", u"aa");
             return REGSCAN_RESTART;
         },
         "pre a 1\npre b 1\npre a 1\npre aa 1\npre aa\\inside 2\npre c 1\n"},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.decide = c.decide;
        EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), 0u) << c.what;
        EXPECT_EQ(Joined(recorder.visits), c.visits) << c.what;
    }
    EXPECT_EQ(CapturedText(), "");
    ZwClose(root);
}

// The name "b" takes in the next test.
std::u16string replacement;

// A subkey replaced by a sibling of another name (a rename) is visited once under that name, wherever the name sorts
// among the others, and no other subkey is visited twice.
TEST_F(KeyScanTest, ReplacedSubkeyIsVisitedOnceWhereverItsNewNameSorts)
{
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));  // the copy carries the SACLs
    struct Case {
        const char16_t* name;
        const char* visits;
    };
    const Case cases[] = {
        {u"0", "pre a 1\npre b 1\npre 0 1\npre 0\\inside 2\npre c 1\n"},      // first of all
        {u"aa", "pre a 1\npre b 1\npre aa 1\npre aa\\inside 2\npre c 1\n"},   // just before
        {u"bb", "pre a 1\npre b 1\npre bb 1\npre bb\\inside 2\npre c 1\n"},   // in its place
        {u"d", "pre a 1\npre b 1\npre c 1\npre d 1\npre d\\inside 2\n"},      // last of all
    };
    int round = 0;
    for (const Case& c : cases) {
        std::u16string root_name = u"Replaced" + winsim::WideFromUtf8(std::to_string(++round));
        for (const char16_t* path : {u"\\a", u"\\b\\inside", u"\\c"}) {
            MakeKey(root_name + path);
        }
        HANDLE root = OpenScanRoot(u"SOFTWARE\\Scan\\" + root_name);
        replacement = c.name;
        Recorder recorder;
        recorder.decide = [](Recorder*, HANDLE parent, const std::string& path, bool, regScanSubscope* subscope) {
            if (path != "b") {
                return REGSCAN_DESCEND;
            }
            MoveKey(parent, u"b", replacement);
            static UNICODE_STRING name;
            name = Counted(replacement);
            subscope->renamed = &name;
            return REGSCAN_REPLACED;
        };
        EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), 0u) << c.visits;
        EXPECT_EQ(Joined(recorder.visits), c.visits);
        ZwClose(root);
    }
    EXPECT_EQ(CapturedText(), "");
}

TEST_F(KeyScanTest, DescentBelowDepth256IsRefusedAfterEveryLevelWasVisited)
{
    // A chain of 256 keys named "k"; the fifth one refuses the scan's access, so it is taken over and put back.
    std::u16string chain = u"k";
    for (int level = 2; level <= 256; ++level) {
        chain += u"\\k";
    }
    MakeKey(chain);
    ZwClose(GuardedKey(TEXT("Scan\\k\\k\\k\\k\\k"), "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)"));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    struct Case {
        DWORD skip_at;  // the depth whose pre-visit answers REGSCAN_SKIP; 0: none
        DWORD result;
    };
    const Case cases[] = {{0, ERROR_BAD_PATHNAME}, {256, 0}, {255, 0}};
    HANDLE root = OpenScanRoot();
    static DWORD skip_at;
    for (const Case& c : cases) {
        skip_at = c.skip_at;
        struct Counts {
            DWORD pre = 0;
            DWORD post = 0;
            DWORD deepest = 0;
            size_t longest = 0;
        } counts;
        regScanCallback count = [](HANDLE, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID,
                                   regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD) {
            Counts* counts = static_cast<Counts*>(scanObject);
            if (node == nullptr) {
                ++counts->post;
                subscope->context = nullptr;
                return REGSCAN_SKIP;
            }
            ++counts->pre;
            counts->deepest = depth > counts->deepest ? depth : counts->deepest;
            counts->longest = path->Length > counts->longest ? path->Length : counts->longest;
            subscope->context = scanObject;
            return depth == skip_at ? (subscope->context = nullptr, REGSCAN_SKIP) : REGSCAN_DESCEND;
        };
        ClearCapturedLines();
        EXPECT_EQ(regScan(root, count, nullptr, &counts, REGTK_TAKE_OWNERSHIP), c.result) << c.skip_at;
        DWORD visited = c.skip_at == 0 ? 256 : c.skip_at;
        EXPECT_EQ(counts.pre, visited) << c.skip_at;
        EXPECT_EQ(counts.deepest, visited) << c.skip_at;
        EXPECT_EQ(counts.longest, (visited * 2 - 1) * sizeof(WCHAR)) << c.skip_at;  // k\k\...\k
        EXPECT_EQ(counts.post, c.skip_at == 0 ? 256 : visited - 1) << c.skip_at;
        EXPECT_EQ(CapturedText().find("WARN"), std::string::npos) << CapturedText();
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Scan\\k\\k\\k\\k\\k")), "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)");
    }
    ZwClose(root);
}

TEST_F(KeyScanTest, FailedEnumerationEndsTheScanAndAnUnreadableSubkeyIsPassedOver)
{
    MakeKey(u"a\\inside");
    MakeKey(u"b");
    HANDLE root = OpenScanRoot();
    struct Case {
        const char* call;
        DWORD result;
        const char* visits;
        const char* log;  // up to the handle, which varies
    };
    const Case cases[] = {
        {"ZwQueryKey", 0, "pre b 1\n", "WARN Native API call ZwQueryKey returned 0XC0000022 for  a 00"},
        {"ZwEnumerateKey", ERROR_ACCESS_DENIED, "", "ERROR Native API call ZwEnumerateKey returned 0XC0000022 for \n"},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        ASSERT_TRUE(winsim::FailureAddRule(c.call, winsim::FailureKind::kStatus,
                                           static_cast<DWORD>(STATUS_ACCESS_DENIED), 1, nullptr));
        Recorder recorder;
        EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), c.result) << c.call;
        EXPECT_EQ(Joined(recorder.visits), c.visits) << c.call;
        EXPECT_EQ(CapturedText().substr(0, strlen(c.log)), c.log) << c.call;
    }
    ZwClose(root);
}

TEST_F(KeyScanTest, TakenOverSubkeyGetsItsSavedDescriptorBackUnlessItWasDeleted)
{
    constexpr char kReadOnlyForAdmins[] = "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)";
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    struct Case {
        const char* what;
        DWORD flags;
        bool restore_privilege;
        int (*decide)(Recorder*, HANDLE, const std::string&, bool, regScanSubscope*);
        DWORD result;
        const char* log;     // after the fallback's own lines
        const char* after;   // the key's owner, group and DACL afterwards; null: the key is gone
    };
    const Case cases[] = {
        {"untouched", REGTK_TAKE_OWNERSHIP, true, nullptr, 0, "", kReadOnlyForAdmins},
        // A DACL that the visit writes is replaced by the saved one.
        {"changed in the visit", REGTK_TAKE_OWNERSHIP, true,
         [](Recorder*, HANDLE parent, const std::string&, bool, regScanSubscope*) {
             HKEY key = nullptr;
             UNICODE_STRING name = {14, 14, const_cast<WCHAR*>(TEXT("Guarded"))};
             OBJECT_ATTRIBUTES attributes;
             InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, parent, nullptr);
             EXPECT_EQ(ZwOpenKey(reinterpret_cast<HANDLE*>(&key), WRITE_DAC, &attributes), STATUS_SUCCESS);
             std::vector<BYTE> open = DescriptorFromSddl("D:(A;;KA;;;WD)");
             EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, open.data()), ERROR_SUCCESS);
             RegCloseKey(key);
             return REGSCAN_SKIP;
         },
         0, "", kReadOnlyForAdmins},
        // What the visit changes in the saved descriptor (the SID change does so) is what is written back.
        {"changed in the saved descriptor", REGTK_TAKE_OWNERSHIP, true,
         [](Recorder*, HANDLE, const std::string&, bool, regScanSubscope* subscope) {
             EXPECT_NE(subscope->saved, nullptr);
             if (subscope->saved != nullptr) {
                 BYTE* descriptor = static_cast<BYTE*>(subscope->saved);
                 DWORD group = 0;
                 memcpy(&group, descriptor + 8, sizeof group);
                 descriptor[group + 8] = 19;  // SYSTEM (S-1-5-18) becomes LOCAL SERVICE (S-1-5-19)
             }
             return REGSCAN_SKIP;
         },
         0, "", "O:SYG:LSD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)"},
        // Deleted by its own post-visit: the saved descriptor is dropped without a line.
        {"deleted in the post-visit", REGTK_TAKE_OWNERSHIP, true,
         [](Recorder*, HANDLE parent, const std::string&, bool pre, regScanSubscope* subscope) {
             if (pre) {
                 subscope->context = parent;
                 return REGSCAN_DESCEND;
             }
             subscope->context = nullptr;
             const std::u16string text = u"Guarded";
             UNICODE_STRING name = Counted(text);
             EXPECT_EQ(regDeleteKeyU(parent, &name, 0), 0u);
             return REGSCAN_SKIP;
         },
         0, "", nullptr},
        // SYSTEM cannot be made the owner again without SeRestorePrivilege.
        {"not written back", REGTK_TAKE_OWNERSHIP, false, nullptr, 0,
         "ERROR Win API call RegSetKeySecurity returned 1307\n"
         "WARN Original security attributes lost for Guarded\n",
         "O:LAG:SYD:(A;;KA;;;LA)"},
    };
    // The open with backup and restore semantics is refused, as where the privileges are not held: ownership is
    // taken.
    ASSERT_TRUE(winsim::FailureAddRule("ZwOpenKeyEx", winsim::FailureKind::kStatus, STATUS_ACCESS_DENIED, 0, "Guarded"));
    int round = 0;
    for (const Case& c : cases) {
        // Each case has a scan root of its own: a key put back is no longer writable for the test.
        std::u16string scan = u"Scan" + winsim::WideFromUtf8(std::to_string(++round));
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
        ZwClose(GuardedKey((scan + u"\\Guarded").c_str(), kReadOnlyForAdmins));
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, c.restore_privilege));
        HANDLE root = OpenScanRoot(u"SOFTWARE\\" + scan);
        ClearCapturedLines();
        Recorder recorder;
        recorder.decide = c.decide;
        EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, c.flags), c.result) << c.what;
        EXPECT_EQ(CapturedText(),
                  std::string("DEBUG Native API call ZwOpenKey returned 0XC0000022 for Guarded, access=0x2000f\n"
                              "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for Guarded, access=0x2000f\n"
                              "INFO Taking ownership of Guarded\n"
                              "DEBUG Finally open Guarded, access=0x2000f\n") +
                      c.log)
            << c.what;
        EXPECT_EQ(KeySddlByName((u"SOFTWARE\\" + scan + u"\\Guarded").c_str()),
                  c.after != nullptr ? c.after : "[open 2]")
            << c.what;
        ZwClose(root);
    }

    // Without the ownership flag the denied subkey ends the scan.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ZwClose(GuardedKey(TEXT("Scan\\Guarded"), kReadOnlyForAdmins));
    HANDLE root = OpenScanRoot();
    ClearCapturedLines();
    Recorder recorder;
    EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, 0), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CapturedText(), "ERROR Native API call ZwOpenKey returned 0XC0000022 for Guarded, access=0x2000f\n");
    // REGTK_READ_ONLY asks only for what reading admins have.
    EXPECT_EQ(regScan(root, RecordingCallback, nullptr, &recorder, REGTK_READ_ONLY), 0u);
    ZwClose(root);
}

}  // namespace
