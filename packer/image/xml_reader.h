/* ******************************************************************
 * xml_reader.h — a small, bounded reader of well-formed XML, enough to
 * check an application manifest and find the elements the packer reads.
 *
 * It takes UTF-8 (a byte order mark is allowed) and checks the document
 * against XML 1.0's well-formedness rules that matter here: one root
 * element; every start tag closed by its own end tag; attribute values
 * quoted, without '<', each name once per element; references only the
 * five predefined entities and character references; comments without
 * "--"; processing instructions, CDATA sections and the XML declaration
 * where they may stand; no text outside the root but blanks. A document
 * type declaration is refused (a manifest has none, and it could define
 * entities). Names are checked loosely: a letter, '_', ':' or any byte
 * of a non-ASCII character first, then also digits, '-' and '.'.
 *
 * The work is linear in the text, which is at most XML_MAX_SIZE bytes,
 * and nesting is at most XML_MAX_DEPTH elements deep; no recursion.
 ****************************************************************** */
#ifndef TOLBEK_PACKER_IMAGE_XML_READER_H
#define TOLBEK_PACKER_IMAGE_XML_READER_H

#include <stddef.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#define XML_MAX_SIZE (1u << 20)
#define XML_MAX_DEPTH 64

struct XmlAttribute {
    std::string name;
    std::string value;       /* with its references replaced */
    size_t value_start = 0;  /* the raw value's place in the text, quotes excluded */
    size_t value_end = 0;
};

struct XmlElement {
    std::string name;
    size_t depth = 0; /* 0 for the root */
    std::vector<XmlAttribute> attributes;
};

/* What is wrong, and on which line (from 1). */
class XmlError : public std::runtime_error {
public:
    XmlError(const std::string& why, size_t line) : std::runtime_error(why + " (line " + std::to_string(line) + ")") {}
};

/* Reads `text`, calling `element` for each start tag in document order.
 * Throws XmlError at the first rule broken. */
void read_xml(const std::string& text, const std::function<void(const XmlElement& element)>& element);

/* The name after its namespace prefix: "assembly" for "asmv1:assembly". */
std::string xml_local_name(const std::string& name);

#endif
