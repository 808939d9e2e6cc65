/*
 * Finds the ".winsim_rsrc" section of a 64-bit ELF file and parses it as a compiled .res file into
 * entries that carry a type, a name, a language, and an offset and size within the kept data.
 * ResourceImageRead loads the whole file, ElfSection copies out the section, and ParseResources
 * walks the resource headers. ResourceImageFind then searches the entries in file order, using
 * Matches for ordinals and names. A file that is not a 64-bit ELF file, or has no such section,
 * gives an empty image and still succeeds.
 */
#include "resource_image.h"

#include <elf.h>
#include <string.h>

#include <fstream>
#include <iterator>

#include "core/case_folding.h"

namespace winsim {
namespace {

const char kSectionName[] = ".winsim_rsrc";

// The bytes of the named section of a 64-bit ELF file, or nothing.
bool ElfSection(const std::vector<unsigned char>& file, std::vector<unsigned char>* section)
{
    Elf64_Ehdr header;
    if (file.size() < sizeof header) {
        return false;
    }
    memcpy(&header, file.data(), sizeof header);
    // The section-table bound is checked by division so that e_shnum * 64 cannot overflow; for
    // example, a 4096-byte file with e_shoff 4032 allows at most one section header.
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > file.size() ||
        (file.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum || header.e_shstrndx >= header.e_shnum) {
        return false;
    }
    auto section_header = [&](size_t index) {
        Elf64_Shdr entry;
        memcpy(&entry, file.data() + header.e_shoff + index * sizeof entry, sizeof entry);
        return entry;
    };
    Elf64_Shdr names = section_header(header.e_shstrndx);
    for (size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr entry = section_header(i);
        // Entries whose name or contents would lie past the end of the file are skipped; the name
        // comparison includes the terminator, so ".winsim_rsrc2" does not match.
        if (names.sh_offset + entry.sh_name + sizeof kSectionName > file.size() || entry.sh_offset > file.size() ||
            entry.sh_size > file.size() - entry.sh_offset) {
            continue;
        }
        if (memcmp(file.data() + names.sh_offset + entry.sh_name, kSectionName, sizeof kSectionName) == 0) {
            section->assign(file.begin() + entry.sh_offset, file.begin() + entry.sh_offset + entry.sh_size);
            return true;
        }
    }
    return false;
}

// Reads in host byte order; callers check the bounds first.
DWORD ReadDword(const std::vector<unsigned char>& data, size_t at)
{
    DWORD value;
    memcpy(&value, data.data() + at, 4);
    return value;
}

WORD ReadWord(const std::vector<unsigned char>& data, size_t at)
{
    WORD value;
    memcpy(&value, data.data() + at, 2);
    return value;
}

// A name or ordinal field of a resource header: 0xFFFF and the ordinal, or a terminated UTF-16 name.
bool ReadNameField(const std::vector<unsigned char>& data, size_t* at, size_t end, WORD* id,
                   std::basic_string<WCHAR>* name)
{
    if (*at + 2 > end) {
        return false;
    }
    // The bytes FF FF 06 00 give id 6 and advance by 4; "ICON" followed by a NUL gives id 0 and
    // the name, and advances past the NUL; a name without a NUL before end fails.
    if (ReadWord(data, *at) == 0xFFFF) {
        if (*at + 4 > end) {
            return false;
        }
        *id = ReadWord(data, *at + 2);
        *at += 4;
        return true;
    }
    *id = 0;
    for (; *at + 2 <= end; *at += 2) {
        WORD c = ReadWord(data, *at);
        if (c == 0) {
            *at += 2;
            return true;
        }
        name->push_back(static_cast<WCHAR>(c));
    }
    return false;
}

// Entries of a .res file: DataSize, HeaderSize, TYPE, NAME, (DWORD aligned) DataVersion, MemoryFlags, LanguageId,
// Version, Characteristics; the data follows the header, and each entry is DWORD aligned.
bool ParseResources(ResourceImage* image)
{
    const std::vector<unsigned char>& data = image->data;
    size_t at = 0;
    // Stops when fewer than 8 bytes remain, so trailing padding is ignored.
    while (at + 8 <= data.size()) {
        DWORD data_size = ReadDword(data, at);
        DWORD header_size = ReadDword(data, at + 4);
        // The limits are checked by subtraction so that the additions cannot overflow; the header
        // must hold at least the two size fields and two 4-byte name fields.
        if (header_size < 16 || header_size > data.size() - at || data_size > data.size() - at - header_size) {
            return false;
        }
        ResourceEntry entry = {};
        size_t field = at + 8;
        size_t header_end = at + header_size;
        if (!ReadNameField(data, &field, header_end, &entry.type_id, &entry.type_name) ||
            !ReadNameField(data, &field, header_end, &entry.name_id, &entry.name)) {
            return false;
        }
        // The header fields after the names start on a 4-byte boundary: 0x2A rounds to 0x2C.
        // LanguageId sits 6 bytes in, after DataVersion and MemoryFlags.
        field = (field + 3) & ~static_cast<size_t>(3);
        if (field + 16 > header_end) {
            return false;
        }
        entry.language = ReadWord(data, field + 6);
        entry.offset = header_end;
        entry.size = data_size;
        if (data_size != 0) {  // the leading empty entry marks the format
            image->entries.push_back(entry);
        }
        // The next entry is also 4-byte aligned: header_end 0x40 with 5 bytes of data gives 0x45,
        // which rounds to 0x48.
        at = (header_end + data_size + 3) & ~static_cast<size_t>(3);
    }
    return true;
}

bool Matches(LPCWSTR wanted, WORD id, const std::basic_string<WCHAR>& name)
{
    // An integer value matches only entries with that nonzero id, and a string matches only named
    // entries, compared without case.
    if (IS_INTRESOURCE(wanted)) {
        return id != 0 && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(wanted));
    }
    size_t length = 0;
    while (wanted[length] != 0) {
        ++length;
    }
    return id == 0 && CompareNamesIgnoringCase(wanted, length, name.data(), name.size()) == 0;
}

}  // namespace

bool ResourceImageRead(const std::string& linux_path, ResourceImage* image)
{
    std::ifstream stream(linux_path, std::ios::binary);
    if (!stream) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    image->data.clear();
    image->entries.clear();
    // If ElfSection finds nothing, the read succeeds with no entries; only a section that fails to
    // parse reports ERROR_BAD_FORMAT.
    if (ElfSection(file, &image->data) && !ParseResources(image)) {
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    return true;
}

const ResourceEntry* ResourceImageFind(const ResourceImage& image, LPCWSTR type, LPCWSTR name)
{
    for (const ResourceEntry& entry : image.entries) {
        if (Matches(type, entry.type_id, entry.type_name) &&
            (name == nullptr || Matches(name, entry.name_id, entry.name))) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace winsim
