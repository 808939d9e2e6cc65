// Dialog templates as resources hold them: DIALOG (DLGTEMPLATE) and DIALOGEX (DLGTEMPLATEEX), each followed by its
// controls, every record aligned to 4 bytes from the template's start.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct DialogItem {
    DWORD style = 0;
    DWORD ex_style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    int id = 0;
    std::string class_name;  // predefined classes by name, spelled "Button", "Static", ... whatever the template's case
    std::string text;        // UTF-8
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD ex_style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::string caption;                 // UTF-8
    WORD point_size = 0;                 // with DS_SETFONT
    std::string font;
    std::vector<DialogItem> items;
};

// False when the data is not a whole template.
bool DialogTemplateParse(const BYTE* data, size_t size, DialogTemplate* dialog);

}  // namespace winsim
