/* ******************************************************************
 * xml_reader.cpp — a small, bounded reader of well-formed XML.
 ****************************************************************** */
#include "packer/image/xml_reader.h"

#include <string.h>

#include "packer/support/utf.h"

namespace {

class Reader {
public:
    explicit Reader(const std::string& text) : text_(text) {}

    void read(const std::function<void(const XmlElement&)>& element)
    {
        if (text_.size() > XML_MAX_SIZE) fail("it is larger than " + std::to_string(XML_MAX_SIZE >> 20) + " MiB");
        std::u16string converted;
        if (!utf8_to_utf16(text_, converted)) fail("it is not UTF-8");
        for (; at_ < text_.size(); at_++) {
            unsigned char c = (unsigned char)text_[at_];
            if (c < 0x20 && !is_blank((char)c)) fail("it holds a control character");
        }
        at_ = 0;
        if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) at_ = 3;
        if (starts("<?xml") && at_ + 5 < text_.size() && is_blank(text_[at_ + 5])) skip_instruction(true);
        skip_misc();
        if (!starts("<") || starts("</")) fail("no root element");
        std::vector<std::string> open;
        bool root_done = false;
        while (!root_done) {
            /* At a '<' that starts a tag, or inside the root's content. */
            if (starts("</")) {
                at_ += 2;
                std::string name = read_name();
                skip_blanks();
                expect('>');
                if (name != open.back()) fail("</" + name + "> closes <" + open.back() + ">");
                open.pop_back();
                root_done = open.empty();
            } else if (starts("<!--")) {
                skip_comment();
            } else if (starts("<![CDATA[")) {
                if (open.empty()) fail("a CDATA section outside the root");
                size_t end = text_.find("]]>", at_ + 9);
                if (end == std::string::npos) fail("a CDATA section is not closed");
                at_ = end + 3;
            } else if (starts("<!")) {
                fail("a document type declaration or other <! markup is not allowed");
            } else if (starts("<?")) {
                skip_instruction(false);
            } else if (starts("<")) {
                at_++;
                XmlElement tag;
                tag.name = read_name();
                tag.depth = open.size();
                bool empty = read_attributes(&tag);
                if (open.size() >= XML_MAX_DEPTH) fail("elements nest deeper than " + std::to_string(XML_MAX_DEPTH));
                element(tag);
                if (empty) root_done = open.empty();
                else open.push_back(tag.name);
            } else {
                read_text();
            }
        }
        skip_misc();
        if (at_ != text_.size()) fail("something follows the root element");
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        size_t line = 1;
        for (size_t i = 0; i < at_ && i < text_.size(); i++) line += text_[i] == '\n';
        throw XmlError(why, line);
    }

    bool starts(const char* prefix) const { return text_.compare(at_, strlen(prefix), prefix) == 0; }
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool is_name_start(unsigned char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
    }
    static bool is_name_char(unsigned char c)
    {
        return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    void skip_blanks()
    {
        while (at_ < text_.size() && is_blank(text_[at_])) at_++;
    }

    void expect(char c)
    {
        if (at_ >= text_.size() || text_[at_] != c) fail(std::string("'") + c + "' expected");
        at_++;
    }

    std::string read_name()
    {
        size_t start = at_;
        if (at_ >= text_.size() || !is_name_start((unsigned char)text_[at_])) fail("a name expected");
        while (at_ < text_.size() && is_name_char((unsigned char)text_[at_])) at_++;
        return text_.substr(start, at_ - start);
    }

    /* Blanks, comments and processing instructions before or after the root. */
    void skip_misc()
    {
        for (;;) {
            skip_blanks();
            if (starts("<!--")) skip_comment();
            else if (starts("<?")) skip_instruction(false);
            else return;
        }
    }

    void skip_comment()
    {
        size_t end = text_.find("--", at_ + 4);
        if (end == std::string::npos) fail("a comment is not closed");
        if (end + 2 >= text_.size() || text_[end + 2] != '>') fail("\"--\" inside a comment");
        at_ = end + 3;
    }

    /* "<?target ...?>"; the declaration only where `declaration` says. */
    void skip_instruction(bool declaration)
    {
        at_ += 2;
        std::string target = read_name();
        bool is_declaration = target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' &&
                              (target[2] | 0x20) == 'l';
        if (is_declaration != declaration) fail("the XML declaration stands only at the very start");
        size_t end = text_.find("?>", at_);
        if (end == std::string::npos) fail("a processing instruction is not closed");
        at_ = end + 2;
    }

    /* A reference after '&': appends what it stands for to `out`. */
    void read_reference(std::string* out)
    {
        at_++;
        size_t end = text_.find(';', at_);
        if (end == std::string::npos || end - at_ > 10) fail("'&' starts no reference");
        std::string name = text_.substr(at_, end - at_);
        static const struct {
            const char* name;
            char value;
        } PREDEFINED[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
        for (const auto& entity : PREDEFINED) {
            if (name == entity.name) {
                *out += entity.value;
                at_ = end + 1;
                return;
            }
        }
        if (name.size() < 2 || name[0] != '#') fail("an unknown entity &" + name + ";");
        bool hex = name[1] == 'x';
        std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) fail("an empty character reference");
        unsigned long value = 0;
        for (char c : digits) {
            int digit = c >= '0' && c <= '9'                  ? c - '0'
                        : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                        : -1;
            if (digit < 0) fail("a bad character reference &" + name + ";");
            value = value * (hex ? 16 : 10) + (unsigned long)digit;
            if (value > 0x10FFFF) fail("a character reference out of range");
        }
        bool allowed = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                       (value >= 0xE000 && value <= 0xFFFD) || value >= 0x10000;
        if (!allowed) fail("a character reference to a character XML does not allow");
        std::u16string unit;
        if (value >= 0x10000) {
            unit += (char16_t)(0xD800 + ((value - 0x10000) >> 10));
            unit += (char16_t)(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            unit += (char16_t)value;
        }
        *out += utf16_to_utf8(unit);
        at_ = end + 1;
    }

    /* The attributes up to the tag's end; true for an empty element. */
    bool read_attributes(XmlElement* tag)
    {
        for (;;) {
            size_t before = at_;
            skip_blanks();
            if (starts("/>")) {
                at_ += 2;
                return true;
            }
            if (starts(">")) {
                at_++;
                return false;
            }
            if (at_ == before) fail("a blank expected before an attribute");
            XmlAttribute attribute;
            attribute.name = read_name();
            for (const XmlAttribute& other : tag->attributes) {
                if (other.name == attribute.name) fail("attribute " + attribute.name + " is given twice");
            }
            skip_blanks();
            expect('=');
            skip_blanks();
            if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) fail("an attribute value is not quoted");
            char quote = text_[at_++];
            attribute.value_start = at_;
            for (;;) {
                if (at_ >= text_.size()) fail("an attribute value is not closed");
                char c = text_[at_];
                if (c == quote) break;
                if (c == '<') fail("'<' inside an attribute value");
                if (c == '&') read_reference(&attribute.value);
                else {
                    attribute.value += c;
                    at_++;
                }
            }
            attribute.value_end = at_++;
            tag->attributes.push_back(attribute);
        }
    }

    /* Character data up to the next '<'. */
    void read_text()
    {
        std::string ignored;
        while (at_ < text_.size() && text_[at_] != '<') {
            if (text_[at_] == '&') {
                read_reference(&ignored);
                continue;
            }
            if (starts("]]>")) fail("\"]]>\" in text");
            at_++;
        }
        if (at_ >= text_.size()) fail("the document ends inside an element");
    }

    const std::string& text_;
    size_t at_ = 0;
};

}  // namespace

void read_xml(const std::string& text, const std::function<void(const XmlElement& element)>& element)
{
    Reader(text).read(element);
}

std::string xml_local_name(const std::string& name)
{
    size_t colon = name.rfind(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}
