#include "render/json_tree.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "render/patch_error.h"

namespace modhost {

namespace {

using nlohmann::json;

// The id of nlohmann's exception for a number beyond a double's range; every
// other fault of the text comes to parse_error as a syntax error.
constexpr int kNumberOverflow = 406;

// The length of a UTF-8 byte-order mark at the start, which the parser
// passes over and which takes no column.
size_t byteOrderMark(const std::string& text) { return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// The characters of a word or number as a message shows them.
bool isWordChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
           c == '+' || c == '.';
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// Lines and columns of byte offsets, counted onwards from the last one asked
// for: the parser meets its tokens in the order of the text.
class Locator {
public:
    explicit Locator(const std::string& text) : text_(text), start_(byteOrderMark(text)), at_(start_) {}

    TextPlace at(size_t offset) {
        offset = std::min(offset, text_.size());
        if (offset < at_) {
            at_ = start_;
            place_ = {1, 1};
        }
        for (; at_ < offset; ++at_) {
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '\n') {
                ++place_.line;
                place_.column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++place_.column; // not a UTF-8 continuation byte
            }
        }
        return place_;
    }

private:
    const std::string& text_;
    const size_t start_;
    size_t at_;
    TextPlace place_{1, 1};
};

// A fault inside a string: where it is and what it is.
struct StringFault {
    size_t at;
    std::string what;
};

// Builds the tree from nlohmann's SAX events and keeps the place of every
// key. The parser gives an event once it has read a token and no place with
// it, so each event finds its own token: it starts at the first character
// after the previous event's token that is not white space or a separator,
// and ends where a token of its kind ends. The parser has checked the token,
// so that scan needs no checking of its own.
class TreeBuilder {
public:
    TreeBuilder(const std::string& text, const std::string& source, JsonTree& tree)
        : text_(text), source_(source), tree_(tree), locator_(text), end_(byteOrderMark(text)) {}

    bool null() { return add(nullptr, 4); }
    bool boolean(bool b) { return add(b, b ? 4 : 5); }
    bool number_integer(json::number_integer_t n) { return addNumber(n); }
    bool number_unsigned(json::number_unsigned_t n) { return addNumber(n); }
    bool number_float(json::number_float_t n, const std::string&) { return addNumber(n); }
    bool string(std::string& s) {
        const size_t start = tokenStart();
        return addAt(std::move(s), start, stringEnd(start));
    }
    bool binary(json::binary_t&) { return true; } // JSON text holds none
    bool start_object(size_t) { return open(json::object()); }
    bool start_array(size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        const size_t start = tokenStart();
        const Open& top = open_.back();
        std::string path = top.path.empty() ? name : top.path + "." + name;
        const TextPlace here = locator_.at(start);
        if (top.node->contains(name)) {
            const auto first = tree_.places.find(path);
            const std::string where = first == tree_.places.end()
                                          ? ""
                                          : " (first at line " + std::to_string(first->second.line) + ", column " +
                                                std::to_string(first->second.column) + ")";
            throw keyError(source_, here, path, "is given a second time" + where + "; allowed: each key once");
        }
        tree_.places.emplace(path, here);
        key_ = name;
        keyPath_ = std::move(path);
        end_ = stringEnd(start);
        state_ = State::Key;
        return true;
    }

    bool parse_error(size_t, const std::string&, const json::exception& e) {
        if (e.id == kNumberOverflow) {
            const size_t start = tokenStart();
            const size_t end = std::max(numberEnd(start), start + 1);
            const std::string number = shortened(text_.substr(start, end - start));
            const std::string what =
                number + " is too large for a number; allowed: up to about 1.8e308 either side of 0";
            if (open_.empty()) throw textError(source_, locator_.at(start), "not valid JSON: " + what);
            // A member's place is its key's; an item's is the number's own.
            const std::string path = slotPath();
            const auto placed = tree_.places.find(path);
            throw keyError(source_, placed != tree_.places.end() ? placed->second : locator_.at(start), path, what);
        }
        throw syntaxError();
    }

private:
    enum class State { Nothing, Opened, Key, Value };
    struct Open {
        json* node;
        std::string path;
    };

    // The first character of the token after the last one.
    size_t tokenStart() const {
        size_t i = end_;
        while (i < text_.size() && (isSpace(text_[i]) || text_[i] == ',' || text_[i] == ':')) ++i;
        return i;
    }
    size_t skipSpace(size_t i) const {
        while (i < text_.size() && isSpace(text_[i])) ++i;
        return i;
    }
    // Just past the number at `i`, by JSON's grammar: -?(0|[1-9][0-9]*)
    // (.[0-9]+)?([eE][+-]?[0-9]+)?. What follows a number is its own token,
    // even "1" after "0" in "01".
    size_t numberEnd(size_t i) const {
        auto digit = [&](size_t k) { return k < text_.size() && text_[k] >= '0' && text_[k] <= '9'; };
        auto digits = [&](size_t k) {
            while (digit(k)) ++k;
            return k;
        };
        if (i < text_.size() && text_[i] == '-') ++i;
        i = i < text_.size() && text_[i] == '0' ? i + 1 : digits(i);
        if (i < text_.size() && text_[i] == '.' && digit(i + 1)) i = digits(i + 1);
        if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
            const size_t sign = i + 1 < text_.size() && (text_[i + 1] == '+' || text_[i + 1] == '-') ? i + 2 : i + 1;
            if (digit(sign)) i = digits(sign);
        }
        return i;
    }
    // Just past the closing quote of the string whose opening quote is at `i`.
    size_t stringEnd(size_t i) const {
        for (++i; i < text_.size(); ++i) {
            if (text_[i] == '\\') ++i;
            else if (text_[i] == '"') return i + 1;
        }
        return text_.size();
    }

    template <typename Number>
    bool addNumber(Number n) {
        const size_t start = tokenStart();
        return addAt(n, start, numberEnd(start));
    }
    bool add(json value, size_t length) {
        const size_t start = tokenStart();
        return addAt(std::move(value), start, start + length);
    }
    bool addAt(json value, size_t start, size_t end) {
        *slot(start) = std::move(value);
        end_ = end;
        state_ = State::Value;
        return true;
    }

    // The path of the value about to be read.
    std::string slotPath() const {
        if (open_.empty()) return "";
        const Open& top = open_.back();
        if (top.node->is_object()) return keyPath_;
        return top.path + "[" + std::to_string(top.node->size()) + "]";
    }

    // Where the value that starts at `start` goes; an item of an array is
    // placed here, a member of an object where its key was.
    json* slot(size_t start) {
        if (open_.empty()) {
            tree_.places.emplace("", locator_.at(start));
            return &tree_.root;
        }
        const Open& top = open_.back();
        if (top.node->is_object()) return &(*top.node)[key_];
        tree_.places.emplace(slotPath(), locator_.at(start));
        top.node->push_back(nullptr);
        return &top.node->back();
    }

    // Only the innermost open container is written to, so the pointers to
    // the ones around it stay valid.
    bool open(json container) {
        const size_t start = tokenStart();
        if (open_.size() >= kMaxJsonDepth)
            throw textError(source_, locator_.at(start),
                            "the patch nests objects and arrays deeper than " + std::to_string(kMaxJsonDepth) +
                                " here; allowed: up to " + std::to_string(kMaxJsonDepth) + " levels");
        std::string path = slotPath();
        json* node = slot(start);
        *node = std::move(container);
        open_.push_back({node, std::move(path)});
        end_ = start + 1;
        state_ = State::Opened;
        return true;
    }

    bool close() {
        end_ = skipSpace(end_) + 1;
        open_.pop_back();
        state_ = State::Value;
        return true;
    }

    // At most 24 characters of a token, with "..." where cut.
    static std::string shortened(const std::string& text) {
        return text.size() <= 24 ? text : text.substr(0, 24) + "...";
    }

    // The token at `i` as a message shows it: a word or number, else one
    // character, a control character or a byte beyond ASCII by its code.
    std::string shown(size_t i) const {
        size_t end = i;
        while (end < text_.size() && isWordChar(text_[end])) ++end;
        if (end > i) return "'" + shortened(text_.substr(i, end - i)) + "'";
        const unsigned char c = static_cast<unsigned char>(text_[i]);
        if (c < 0x20 || c == 0x7F) return "control character U+" + hex(c, 4);
        if (c >= 0x80) return "byte 0x" + hex(c, 2);
        return "'" + std::string(1, static_cast<char>(c)) + "'";
    }

    // The length of the UTF-8 sequence at `i`, 0 if it is not one (RFC 3629:
    // no overlong forms, no surrogates, nothing beyond U+10FFFF).
    size_t utf8Length(size_t i) const {
        auto byte = [&](size_t k) { return k < text_.size() ? static_cast<unsigned char>(text_[k]) : 0u; };
        auto within = [&](size_t k, unsigned low, unsigned high) { return byte(k) >= low && byte(k) <= high; };
        const unsigned c = byte(i);
        size_t length = 0;
        unsigned low = 0x80, high = 0xBF; // the second byte's range
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        else return 0;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
        if (!within(i + 1, low, high)) return 0;
        for (size_t k = 2; k < length; ++k)
            if (!within(i + k, 0x80, 0xBF)) return 0;
        return length;
    }

    // Four hex digits at `i` as a number, or -1.
    long hex4(size_t i) const {
        if (i + 4 > text_.size()) return -1;
        long value = 0;
        for (size_t k = i; k < i + 4; ++k) {
            const char c = text_[k];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // The first fault of the string whose opening quote is at `i`.
    std::optional<StringFault> stringFault(size_t i) const {
        const std::string escapes = "\"\\/bfnrt";
        for (++i; i < text_.size();) {
            const unsigned char c = static_cast<unsigned char>(text_[i]);
            if (c == '"') return std::nullopt;
            if (c < 0x20)
                return StringFault{i, "control character U+" + hex(c, 4) + " in a string; allowed: its escape \\u" +
                                          hex(c, 4)};
            if (c >= 0x80) {
                const size_t length = utf8Length(i);
                if (length == 0)
                    return StringFault{i, "byte 0x" + hex(c, 2) + " in a string is not UTF-8; allowed: UTF-8 text"};
                i += length;
                continue;
            }
            if (c != '\\') {
                ++i;
                continue;
            }
            if (i + 1 >= text_.size()) break;
            const char e = text_[i + 1];
            if (escapes.find(e) != std::string::npos) {
                i += 2;
                continue;
            }
            const std::string allowed = "; allowed: \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX";
            if (e != 'u') {
                const std::string escape =
                    e > 0x20 && e < 0x7F ? "'\\" + std::string(1, e) + "'" : "a backslash before " + shown(i + 1);
                return StringFault{i, escape + " is not an escape" + allowed};
            }
            const long unit = hex4(i + 2);
            if (unit < 0) {
                if (i + 6 > text_.size()) break;
                return StringFault{i, "\\u needs four hex digits" + allowed};
            }
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return StringFault{i, "\\u" + hex(static_cast<unsigned>(unit), 4) +
                                          " is the second half of a surrogate pair without the first; allowed: "
                                          "\\uD800 to \\uDBFF, then \\uDC00 to \\uDFFF"};
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                const long second = text_.compare(i + 6, 2, "\\u") == 0 ? hex4(i + 8) : -1;
                if (second < 0xDC00 || second > 0xDFFF)
                    return StringFault{i, "\\u" + hex(static_cast<unsigned>(unit), 4) +
                                              " is the first half of a surrogate pair without the second; allowed: "
                                              "\\uD800 to \\uDBFF, then \\uDC00 to \\uDFFF"};
                i += 12;
                continue;
            }
            i += 6;
        }
        return StringFault{text_.size(), "the text ends inside a string"};
    }

    // A syntax error: the token at fault, found from what the parser has
    // read so far, and what could stand there.
    PatchError syntaxError() const {
        size_t at = skipSpace(end_);
        const bool inObject = !open_.empty() && open_.back().node->is_object();
        std::string allowed;
        bool valueFits = false; // a value may stand at `at`
        switch (state_) {
        case State::Nothing:
            allowed = "an object";
            valueFits = true;
            break;
        case State::Opened:
            allowed = inObject ? "a key in double quotes or '}'" : "a value or ']'";
            valueFits = !inObject;
            break;
        case State::Key:
            if (at < text_.size() && text_[at] == ':') {
                at = skipSpace(at + 1);
                allowed = "a value";
                valueFits = true;
            } else {
                allowed = "':' after the key";
            }
            break;
        case State::Value:
            if (open_.empty()) {
                allowed = "nothing after the end of the patch";
            } else if (at < text_.size() && text_[at] == ',') {
                at = skipSpace(at + 1);
                allowed = inObject ? "a key in double quotes" : "a value";
                valueFits = !inObject;
            } else {
                allowed = inObject ? "',' or '}'" : "',' or ']'";
            }
            break;
        }
        const bool stringFits = valueFits || allowed.rfind("a key", 0) == 0;
        Locator locator(text_);
        auto fault = [&](size_t offset, const std::string& what) {
            return textError(source_, locator.at(offset), "not valid JSON: " + what);
        };
        if (at >= text_.size()) {
            if (state_ == State::Nothing) return fault(at, "the text is empty; allowed: an object");
            return fault(at, "the text ends too soon; allowed: " + allowed);
        }
        if (stringFits && text_[at] == '"') {
            if (const std::optional<StringFault> f = stringFault(at)) return fault(f->at, f->what);
        }
        const char c = text_[at];
        if (valueFits && (c == '-' || (c >= '0' && c <= '9')))
            return fault(at,
                         shown(at) + " is not a number; allowed: digits with an optional '-', fraction and exponent");
        return fault(at, "unexpected " + shown(at) + "; allowed: " + allowed);
    }

    const std::string& text_;
    const std::string& source_;
    JsonTree& tree_;
    Locator locator_;
    std::vector<Open> open_;
    std::string key_;     // the key whose value comes next
    std::string keyPath_; // and its path
    size_t end_;          // just past the last event's token
    State state_ = State::Nothing;
};

} // namespace

JsonTree readJsonTree(const std::string& text, const std::string& source) {
    JsonTree tree;
    TreeBuilder builder(text, source, tree);
    // Every fault throws from the builder; a false here is one it missed.
    if (!json::sax_parse(text, &builder)) throw textError(source, {}, "not valid JSON");
    return tree;
}

} // namespace modhost
