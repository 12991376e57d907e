#pragma once

#include <QByteArrayView>

#include <vector>

// A quick reader for XML listings written the way the device writes them:
// plain ASCII tags with double-quoted attribute values, whitespace between
// them, and at most the usual XML declaration in front. For such a listing it
// yields every <folder> and <file> tag in document order; for anything else
// (entities, comments, other declarations, non-ASCII bytes, numbers that do
// not convert, a document that is not well formed) it gives up, and the
// caller reads the listing with the full XML reader instead, which says what
// is wrong where.
struct PlainListingTag
{
    bool folder = false;    // <folder ...> opening an element, else an empty <file .../>
    QByteArrayView number;  // the id of a folder, the size of a file; it converts
    QByteArrayView name;    // the name attribute; empty when there is none
};

// False when the listing is not of the plain kind; tags is then incomplete.
bool scanplainxmllisting(QByteArrayView data, std::vector<PlainListingTag> &tags);
