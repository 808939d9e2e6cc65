/*
 * Reads a DIALOG or DIALOGEX resource into a DialogTemplate through Reader, a cursor that checks
 * every read against the data's size. Once Reader's ok flag turns false, every later read returns
 * zeros. DialogTemplateParse picks the layout from the DIALOGEX signature and reads the header. It
 * skips the menu and class, then reads the caption and, with DS_SETFONT, the font. Each item is
 * read after aligning to 4 bytes, and its class, given by ordinal or by name, is mapped to a
 * predefined name by ItemClass. The result is true only when every read stayed inside the data.
 */
#include "dialog_template.h"

#include "core/case_folding.h"
#include "core/text_conversion.h"

#include <string.h>

namespace winsim {
namespace {

struct Reader {
    const BYTE* data;
    size_t size;
    // at is the offset from the template's start; ok stays false once any read or alignment has
    // run past size.
    size_t at;
    bool ok;

    template <typename Value>
    Value Take()
    {
        Value value{};
        // size - at cannot wrap while ok holds, because at only passes size in Align, which clears
        // ok at the same time.
        if (!ok || size - at < sizeof value) {
            ok = false;
            return value;
        }
        memcpy(&value, data + at, sizeof value);
        at += sizeof value;
        return value;
    }

    void Align()
    {
        // Rounds up to a multiple of 4 counted from the template's start, not from the pointer: 5
        // becomes 8, 8 stays 8.
        at = (at + 3) & ~static_cast<size_t>(3);
        if (at > size) {
            ok = false;
        }
    }

    std::string Text()
    {
        std::basic_string<WCHAR> text;
        // On truncated data the loop stops with ok false, and the units read so far are still
        // converted and returned.
        for (WCHAR unit = Take<WCHAR>(); ok && unit != 0; unit = Take<WCHAR>()) {
            text.push_back(unit);
        }
        return Utf8FromWide(text.c_str(), text.size());
    }

    // A string or an ordinal (0xFFFF and a number); none when it starts with 0.
    std::string TextOrOrdinal(WORD* ordinal)
    {
        *ordinal = 0;
        // Peeks at the first unit without moving at, so a string is still read whole by Text; on
        // too little data first stays 0 and Text fails the read.
        WORD first = 0;
        if (ok && size - at >= sizeof first) {
            memcpy(&first, data + at, sizeof first);
        }
        // The 0xFFFF marker is skipped first, then the following word is the ordinal.
        if (first == 0xFFFF) {
            Take<WORD>();
            *ordinal = Take<WORD>();
            return std::string();
        }
        return Text();
    }
};

// The predefined control classes, in the order of their ordinals from 0x80.
const char* const kPredefinedClasses[] = {"Button", "Edit", "Static", "ListBox", "ScrollBar", "ComboBox"};
constexpr WORD kFirstClassOrdinal = 0x80;

// The class an item names by ordinal or by name; a predefined class spelled as the stand-in registers it.
std::string ItemClass(WORD ordinal, const std::string& name)
{
    if (ordinal != 0) {
        // The subtraction wraps for ordinals below 0x80, which is why the >= test is also needed;
        // 0x82 gives index 2, "Static", while 0x90 becomes "#144".
        WORD index = static_cast<WORD>(ordinal - kFirstClassOrdinal);
        return ordinal >= kFirstClassOrdinal && index < sizeof kPredefinedClasses / sizeof kPredefinedClasses[0]
                   ? kPredefinedClasses[index]
                   : "#" + std::to_string(ordinal);
    }
    // A name matching a predefined class in any case comes back in the table's spelling, so
    // "BUTTON" becomes "Button".
    for (const char* known : kPredefinedClasses) {
        if (SameNameIgnoringCase(name, known)) {
            return known;
        }
    }
    return name;
}

}  // namespace

bool DialogTemplateParse(const BYTE* data, size_t size, DialogTemplate* dialog)
{
    Reader in = {data, size, 0, true};
    // DIALOGEX starts with version word 1 and signature word 0xFFFF, the bytes 01 00 FF FF; both
    // words are skipped below.
    bool extended = size >= 4 && data[0] == 1 && data[1] == 0 && data[2] == 0xFF && data[3] == 0xFF;
    WORD count = 0;
    if (extended) {
        in.Take<WORD>();
        in.Take<WORD>();
        in.Take<DWORD>();  // help identifier
        // DIALOGEX stores the extended style before the style, DIALOG the other way round.
        dialog->ex_style = in.Take<DWORD>();
        dialog->style = in.Take<DWORD>();
    } else {
        dialog->style = in.Take<DWORD>();
        dialog->ex_style = in.Take<DWORD>();
    }
    count = in.Take<WORD>();
    dialog->x = in.Take<short>();
    dialog->y = in.Take<short>();
    dialog->cx = in.Take<short>();
    dialog->cy = in.Take<short>();
    // Menu and class are read only to move past them; ordinal is scratch and is overwritten by
    // each item.
    WORD ordinal = 0;
    in.TextOrOrdinal(&ordinal);  // menu
    in.TextOrOrdinal(&ordinal);  // class: the dialog class
    dialog->caption = in.Text();
    // The font fields exist only with DS_SETFONT in the style just read; DIALOGEX adds weight,
    // italic and character set before the face name.
    if ((dialog->style & DS_SETFONT) != 0) {
        dialog->point_size = in.Take<WORD>();
        if (extended) {
            in.Take<WORD>();  // weight
            in.Take<BYTE>();  // italic
            in.Take<BYTE>();  // character set
        }
        dialog->font = in.Text();
    }
    // Stops before the next item once a read has failed; the item being read when it failed is
    // still pushed, and the false result marks the list as incomplete.
    for (WORD i = 0; i < count && in.ok; ++i) {
        in.Align();
        DialogItem item;
        if (extended) {
            in.Take<DWORD>();  // help identifier
            item.ex_style = in.Take<DWORD>();
            item.style = in.Take<DWORD>();
        } else {
            item.style = in.Take<DWORD>();
            item.ex_style = in.Take<DWORD>();
        }
        item.x = in.Take<short>();
        item.y = in.Take<short>();
        item.cx = in.Take<short>();
        item.cy = in.Take<short>();
        // DIALOGEX item ids are 32-bit, DIALOG ids 16-bit.
        item.id = extended ? static_cast<int>(in.Take<DWORD>()) : in.Take<WORD>();
        std::string name = in.TextOrOrdinal(&ordinal);
        item.class_name = ItemClass(ordinal, name);
        item.text = in.TextOrOrdinal(&ordinal);
        // Creation data is a byte count followed by that many bytes, which are skipped; a count
        // reaching past the end fails the parse instead of moving at beyond size.
        WORD extra = in.Take<WORD>();
        if (in.ok && in.size - in.at < extra) {
            in.ok = false;
        }
        in.at += in.ok ? extra : 0;
        dialog->items.push_back(item);
    }
    return in.ok;
}

}  // namespace winsim
