// Text of any bytes as XML 1.0 can hold it, for every XML file a host-side
// program writes (the timeline picture, the JUnit report). A name that
// comes from a module or a file name may hold anything: a byte that does
// not start or continue well-formed UTF-8, and a code point XML does not
// allow (the control characters but tab, line feed and carriage return;
// U+FFFE, U+FFFF), become U+FFFD, the replacement character, so the file
// stays well-formed whatever it names.
#pragma once

#include <string>

namespace host {

// The code points of `text` as XML can hold them: each invalid sequence
// (the longest start of a well-formed one, or a single byte) and each
// character XML does not allow is one U+FFFD.
std::u32string xmlCharacters(const std::string& text);

// Code points as UTF-8, with what XML gives a meaning escaped (& < > ");
// tab, line feed and carriage return as references, which a parser keeps
// as they are in an attribute value too.
std::string xmlText(const std::u32string& text);

// xmlText(xmlCharacters(text)): any bytes as the text of an element or of
// a double-quoted attribute.
std::string xmlEscaped(const std::string& text);

} // namespace host
