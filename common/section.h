/* ******************************************************************
 * section.h — where a launcher carries its payload and its settings.
 *
 * The packer adds a PE section of its own, ".tolbek", to the prebuilt
 * launcher image, so that both the launcher (from its in-memory section
 * table) and `tolbek-pack list` (from the file's) find it with no symbols.
 * All numbers are little-endian. The section holds
 *
 *   offset  size  field
 *   0       8     marker "TOLBEKPL"
 *   8       8     u64: blob length L
 *   16      4     u32: layout version, 1
 *   20      4     u32: H, the blob's offset from the section's start; a
 *                 multiple of 16, at least 32
 *   24      4     u32: flags, the PACK_SECTION_FLAG_ bits below; bits the
 *                 launcher does not know are ignored
 *   28      4     u32: reserved, 0
 *   32      H-32  settings records, then zeros
 *   H       L     the blob
 *
 * A settings record is u16 tag, u16 n, n bytes of value, then zeros up
 * to the next multiple of 4. Tag 0 (or reaching H) ends the list; a
 * reader skips tags it does not know, so settings can be added without a
 * new layout version. Texts are UTF-16LE ending in one 0 unit, which n
 * counts. Every launcher carries the three texts; the version resource
 * of the same image holds the same texts. A launcher packed with a chosen
 * extraction folder also carries its template and the payload identity,
 * and one with --keep-versions the number of versions to keep.
 *
 * The section's virtual size is H + L exactly; its raw size is rounded up
 * to the file alignment.
 *
 * A payload outside the image (PACK_SECTION_FLAG_OUTSIDE): a blob that
 * would take the image to its limit (packer/image/limits.h) lies in the
 * file but not in the image. The blob still starts H bytes after the
 * section's start in the file (PointerToRawData + H) and is L bytes long,
 * but the section's virtual size is H and its raw size H rounded up: the
 * loader maps the head alone, and the blob runs on past the last section
 * as data no section covers, before anything a signature appends. The
 * launcher reads it through a read-only mapping of its own file, bounded
 * by that range.
 ****************************************************************** */
#ifndef TOLBEK_COMMON_SECTION_H
#define TOLBEK_COMMON_SECTION_H

#define PACK_SECTION_NAME ".tolbek"
#define PACK_SECTION_MARKER "TOLBEKPL"
#define PACK_SECTION_MARKER_SIZE 8
#define PACK_SECTION_LENGTH_OFFSET 8
#define PACK_SECTION_VERSION_OFFSET 16
#define PACK_SECTION_BLOB_OFFSET_OFFSET 20
#define PACK_SECTION_FLAGS_OFFSET 24
/* Bytes of the fixed fields; records follow. */
#define PACK_SECTION_FIXED_SIZE 32
#define PACK_SECTION_VERSION 1
#define PACK_SECTION_BLOB_ALIGNMENT 16
/* The blob lies outside the image (see above). */
#define PACK_SECTION_FLAG_OUTSIDE 1u
/* The child also loads DLLs, by name, from the absolute folders on PATH,
 * after the extraction folder (launcher/handoff.h). */
#define PACK_SECTION_FLAG_SEARCH_PATH_DLLS 2u
/* The first entry is a program (PE executable), not a DLL exporting
 * run_code: the launcher extracts the payload and starts that program as
 * its own child process. It never takes the child role itself and never
 * calls run_code. */
#define PACK_SECTION_FLAG_PROGRAM 4u

#define PACK_SETTING_END 0
#define PACK_SETTING_COMPANY 1  /* {COMPANY}, CompanyName */
#define PACK_SETTING_PRODUCT 2  /* {PRODUCT}, ProductName, FileDescription */
#define PACK_SETTING_VERSION 3  /* {VERSION}, FileVersion, ProductVersion */
/* The extraction folder's template as UTF-16 text; without it the
 * launcher uses {TEMP}\Morvane9K_{PID}_{TIME_US}. */
#define PACK_SETTING_TARGET_TEMPLATE 4
/* 16 bytes: u64 hash of the blob (packer/image/payload_identity.h), u64 blob
 * length. Written with the template; a kept folder's marker names
 * it. */
#define PACK_SETTING_PAYLOAD_IDENTITY 5
#define PACK_PAYLOAD_IDENTITY_SIZE 16
/* 4 bytes: u32 N >= 1, written only with a kept folder's template: a start
 * removes the kept folders of the same application's other payloads,
 * oldest first, until at most N remain (folder/version_sweep.h). */
#define PACK_SETTING_KEEP_VERSIONS 6
#define PACK_KEEP_VERSIONS_SIZE 4
/* Bytes of a record before its value: tag and n. */
#define PACK_SETTING_HEAD_SIZE 4

#endif
