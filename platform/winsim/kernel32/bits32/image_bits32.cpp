// Linked into the Linux build of a 32-bit Windows program: the program then counts as a 32-bit image, which runs
// under the 32-bit emulation layer on an amd64 machine (IsWow64Process).
extern "C" const int winsim_image_bits = 32;
