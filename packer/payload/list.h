/* ******************************************************************
 * list.h — the entries of a blob or of a launcher, as a launcher would
 * read them.
 *
 * Decoding goes through payload/stream.cpp, the launcher's own reader,
 * so `list` accepts exactly the payloads a launcher accepts and reports a
 * damaged one with the launcher's message. The trailer is not consulted:
 * the launcher does not read it either.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_LIST_H
#define TOLBEK_PACKER_LIST_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

/* Called for each entry once its content has been read in full. */
typedef std::function<void(const std::u16string& name, uint64_t size)> EntryVisitor;

/* Reads the blob of `length` bytes at `blob` through the reader and calls
 * `visit` for every entry up to the end marker. Throws PackError with the
 * reader's message, or for a name longer than 1023 code units; the reader
 * is closed on every way out. */
void visit_blob(const unsigned char* blob, uint64_t length, const EntryVisitor& visit);

/* The first entry of a blob: its name, its size, and its first bytes. */
struct FirstEntry {
    std::u16string name;          /* empty when the blob holds no entry */
    uint64_t size = 0;
    std::vector<unsigned char> head; /* the first min(size, wanted) content bytes */
};

/* Reads the name, size and first `wanted` content bytes of the first entry
 * of the blob of `length` bytes at `blob`, decoding no further. Throws
 * PackError like visit_blob(). */
FirstEntry read_first_entry(const unsigned char* blob, uint64_t length, size_t wanted);

/* Prints "<size>\t<name in UTF-8>\n" to `out` for every entry of the file
 * `path`: a launcher executable (starting "MZ") or a bare blob (starting
 * with the payload magic). Throws PackError; a file that is neither, or an
 * executable without a payload section, is named as such. */
void list_file(const std::string& path, FILE* out);

#endif
