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

/* Called for each entry once its content has been read in full. */
typedef std::function<void(const std::u16string& name, uint64_t size)> EntryVisitor;

/* Reads the blob of `length` bytes at `blob` through the reader and calls
 * `visit` for every entry up to the end marker. Throws PackError with the
 * reader's message, or for a name longer than 1023 code units; the reader
 * is closed on every way out. */
void visit_blob(const unsigned char* blob, uint64_t length, const EntryVisitor& visit);

/* The first entry of the blob of `length` bytes at `blob`: its name, and
 * its bytes in `content` when that is given (a first entry larger than
 * `content_limit` is refused). Empty for a blob with no entry. Throws
 * PackError as visit_blob does. */
std::u16string read_first_entry(const unsigned char* blob, uint64_t length, std::string* content = nullptr,
                                uint64_t content_limit = 0);

/* Prints "<size>\t<name in UTF-8>\n" to `out` for every entry of the file
 * `path`: a launcher executable (starting "MZ") or a bare blob (starting
 * with the payload magic). Throws PackError; a file that is neither, or an
 * executable without a payload section, is named as such. */
void list_file(const std::string& path, FILE* out);

#endif
