// A small well-formedness check for the SVG the tool writes: one root
// element, every tag closed in order, attribute values quoted, and every
// '&' the start of an entity. Returns "" when well formed, else what is wrong.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace modhost_test {

// Reads the document once from the front, keeping the names of the open elements on a stack and a
// count of elements begun while that stack was empty. Each turn of the loop takes one character of
// text, one declaration, one comment or one whole tag, and moves i past it. The first problem
// found ends the walk, so the message names only that one; positions in it are byte offsets from
// zero. Only after the last character are the unclosed elements and the number of roots judged.
inline std::string xmlProblem(const std::string& doc) {
    std::vector<std::string> open;
    size_t i = 0;
    int roots = 0;
    auto entityOk = [&](size_t at) {
        static const char* known[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        for (const char* e : known)
            if (doc.compare(at, std::char_traits<char>::length(e), e) == 0) return true;
        // A numeric reference is taken on its "&#" and a later ';' alone; what stands between them
        // is not looked at.
        return doc.compare(at, 2, "&#") == 0 && doc.find(';', at) != std::string::npos;
    };
    while (i < doc.size()) {
        if (doc[i] != '<') {
            if (doc[i] == '&' && !entityOk(i)) return "bare '&' at " + std::to_string(i);
            if (open.empty() && !std::isspace(static_cast<unsigned char>(doc[i])))
                return "text outside the root at " + std::to_string(i);
            ++i;
            continue;
        }
        // Declarations and comments must be taken before tags: '?' and '!' are no name characters,
        // so either would end below as a tag without a name, as a DOCTYPE does.
        if (doc.compare(i, 5, "<?xml") == 0) {
            const size_t end = doc.find("?>", i);
            if (end == std::string::npos) return "unclosed declaration";
            i = end + 2;
            continue;
        }
        if (doc.compare(i, 4, "<!--") == 0) {
            const size_t end = doc.find("-->", i);
            if (end == std::string::npos) return "unclosed comment";
            i = end + 3;
            continue;
        }
        const bool closing = doc.compare(i, 2, "</") == 0;
        size_t j = i + (closing ? 2 : 1);
        const size_t nameStart = j;
        // Other characters end the name: "<a_b>" is read as tag "a" followed by an attribute "_b"
        // that has no value.
        while (j < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '-' || doc[j] == ':'))
            ++j;
        const std::string name = doc.substr(nameStart, j - nameStart);
        if (name.empty()) return "tag without a name at " + std::to_string(i);
        // attributes: name="value"
        while (j < doc.size() && doc[j] != '>' && doc[j] != '/') {
            if (std::isspace(static_cast<unsigned char>(doc[j]))) {
                ++j;
                continue;
            }
            while (j < doc.size() && doc[j] != '=' && doc[j] != '>' && !std::isspace(static_cast<unsigned char>(doc[j])))
                ++j;
            if (j >= doc.size() || doc[j] != '=') return "attribute without a value in <" + name + ">";
            ++j;
            if (j >= doc.size() || (doc[j] != '"' && doc[j] != '\'')) return "unquoted attribute in <" + name + ">";
            const char quote = doc[j];
            // Only the quote that opened the value ends it, so the other kind, '>' and '/' may all
            // stand inside.
            const size_t end = doc.find(quote, j + 1);
            if (end == std::string::npos) return "unclosed attribute in <" + name + ">";
            for (size_t k = j + 1; k < end; ++k) {
                if (doc[k] == '<') return "'<' in an attribute of <" + name + ">";
                if (doc[k] == '&' && !entityOk(k)) return "bare '&' in an attribute of <" + name + ">";
            }
            j = end + 1;
        }
        if (j >= doc.size()) return "unclosed tag <" + name + ">";
        const bool selfClosing = doc[j] == '/';
        if (selfClosing && (j + 1 >= doc.size() || doc[j + 1] != '>')) return "stray '/' in <" + name + ">";
        i = j + (selfClosing ? 2 : 1);
        if (closing) {
            if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
            open.pop_back();
        } else if (!selfClosing) {
            // An element is a root when nothing is open around it: "<a/><b/>" counts two,
            // "<svg><g/></svg>" one.
            if (open.empty()) ++roots;
            open.push_back(name);
        } else if (open.empty()) {
            ++roots;
        }
    }
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    // An empty document gets here too and is reported as "0 root elements".
    if (roots != 1) return std::to_string(roots) + " root elements";
    return "";
}

} // namespace modhost_test
