// Translation modes of low-level descriptors (_O_TEXT or _O_BINARY), shared by _setmode and the text-mode streams.
#pragma once

namespace winsim {

// The mode of a descriptor: _O_TEXT unless set otherwise.
int DescriptorMode(int descriptor);

// Sets the mode of a descriptor that was just opened (no validation).
void SetDescriptorMode(int descriptor, int mode);

}  // namespace winsim
