/* ******************************************************************
 * descriptor_end.cpp — the zero descriptor that ends the image's list
 * of delay-load descriptors.
 *
 * dlltool's delay-load import libraries put each DLL's 32-byte
 * descriptor in a section ".text$2"; the linker sorts the ".text$*"
 * pieces by name into .text, so the descriptors of all delayed DLLs lie
 * side by side and this ".text$3" piece of zeros follows the last of
 * them. Readers of the delay-load directory walk the list up to a
 * descriptor whose name is zero; cmake/delay_directory.py points the
 * directory at the list after the link and checks this layout.
 ****************************************************************** */
__attribute__((section(".text$3"), used, aligned(16))) extern const unsigned char
    tolbek_delay_descriptor_end[32] = {0};
