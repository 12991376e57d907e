#include "plainxmllisting.h"

#include "conversions.h"

#include <QByteArray>

#include <cstring>

namespace {

bool iswhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isnamestart(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isnamechar(char c)
{
    return isnamestart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A byte an attribute value may hold as it is: printable ASCII, and none of
// the characters that start markup, an entity reference or end the value.
bool isplainvaluechar(char c)
{
    return c >= 0x20 && c < 0x7f && c != '<' && c != '&' && c != '"';
}

class Scanner
{
public:
    explicit Scanner(QByteArrayView data) : data(data) { }

    bool atend() const { return at >= data.size(); }
    char peek(qsizetype ahead = 0) const { return at + ahead < data.size() ? data[at + ahead] : '\0'; }
    void skipwhitespace()
    {
        while (!atend() && iswhitespace(data[at]))
            ++at;
    }
    bool take(char c)
    {
        if (at < data.size() && data[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool take(QByteArrayView text)
    {
        if (data.size() - at < text.size() || std::memcmp(data.data() + at, text.data(), size_t(text.size())) != 0)
            return false;
        at += text.size();
        return true;
    }
    QByteArrayView name()
    {
        const qsizetype start = at;
        if (atend() || !isnamestart(data[at]))
            return {};
        while (!atend() && isnamechar(data[at]))
            ++at;
        return data.sliced(start, at - start);
    }
    // A double-quoted value of plain characters; false for anything else.
    bool value(QByteArrayView &text)
    {
        if (!take('"'))
            return false;
        const qsizetype start = at;
        while (!atend() && isplainvaluechar(data[at]))
            ++at;
        if (peek() != '"')
            return false;
        text = data.sliced(start, at - start);
        ++at;
        return true;
    }

private:
    QByteArrayView data;
    qsizetype at = 0;
};

bool startswithxml(QByteArrayView name)
{
    return name.size() >= 3 && (name[0] | 0x20) == 'x' && (name[1] | 0x20) == 'm' && (name[2] | 0x20) == 'l';
}

struct Attribute
{
    QByteArrayView name;
    QByteArrayView value;
};

// The attributes of one start tag, up to its closing ">" or "/>".
bool attributesoftag(Scanner &scanner, std::vector<Attribute> &attributes, bool &emptyelement)
{
    attributes.clear();
    while (true) {
        const bool spaced = iswhitespace(scanner.peek());
        scanner.skipwhitespace();
        if (scanner.take("/>")) {
            emptyelement = true;
            return true;
        }
        if (scanner.take('>')) {
            emptyelement = false;
            return true;
        }
        Attribute attribute;
        attribute.name = scanner.name();
        // Attributes are separated by whitespace; "xml..." names (namespaces,
        // xml:space and the like) are for the full reader.
        if (!spaced || attribute.name.isEmpty() || startswithxml(attribute.name))
            return false;
        scanner.skipwhitespace();
        if (!scanner.take('='))
            return false;
        scanner.skipwhitespace();
        if (!scanner.value(attribute.value))
            return false;
        for (const Attribute &earlier : attributes) {
            if (earlier.name == attribute.name)
                return false; // a repeated attribute is an error the full reader reports
        }
        attributes.push_back(attribute);
    }
}

QByteArrayView valueof(const std::vector<Attribute> &attributes, QByteArrayView name)
{
    for (const Attribute &attribute : attributes) {
        if (attribute.name == name)
            return attribute.value;
    }
    return {};
}

} // namespace

bool scanplainxmllisting(QByteArrayView data, std::vector<PlainListingTag> &tags)
{
    tags.clear();
    Scanner scanner(data);
    if (!scanner.take(R"(<?xml version="1.0" encoding="UTF-8"?>)"))
        scanner.take(R"(<?xml version="1.0"?>)");

    std::vector<QByteArrayView> open; // names of the elements not yet closed
    std::vector<Attribute> attributes;
    bool rootclosed = false;
    while (true) {
        scanner.skipwhitespace();
        if (scanner.atend())
            return rootclosed;
        // Only whitespace stands between tags, and only tags of elements:
        // text, comments, declarations and the like are for the full reader.
        if (!scanner.take('<'))
            return false;
        if (scanner.take('/')) {
            const QByteArrayView name = scanner.name();
            scanner.skipwhitespace();
            if (open.empty() || name != open.back() || !scanner.take('>'))
                return false;
            open.pop_back();
            rootclosed = open.empty();
            continue;
        }
        if (rootclosed)
            return false; // a second root element
        const QByteArrayView name = scanner.name();
        bool emptyelement = false;
        if (name.isEmpty() || !attributesoftag(scanner, attributes, emptyelement))
            return false;
        if (emptyelement)
            rootclosed = open.empty();
        else
            open.push_back(name);

        // Only the tags the listing parser acts on are kept, and only when
        // their numbers convert: otherwise the full reader reports the fault.
        const bool folder = name == "folder" && !emptyelement;
        const bool file = name == "file" && emptyelement;
        if (!folder && !file)
            continue;
        PlainListingTag tag;
        tag.folder = folder;
        tag.number = valueof(attributes, folder ? "id" : "size");
        tag.name = valueof(attributes, "name");
        if (!strtoint(tag.number))
            return false;
        tags.push_back(tag);
    }
}
