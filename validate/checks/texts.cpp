// stable-texts: the texts a module hands to the host are static. Each is
// copied when first handed over and read again, at the address it was handed
// at and by asking again, after the instance has run, after another instance
// has been made, run and closed, and after its own instance has closed.
#include <cstring>
#include <string>
#include <vector>

#include "validate/checks/subjects.h"
#include "validate/drive.h"

namespace modhost {

namespace {

// Texts longer than this are compared on their first this many bytes.
constexpr size_t kLongest = 4096;

std::string textAt(const char* at) { return at == nullptr ? std::string() : std::string(at, strnlen(at, kLongest)); }

struct HandedText {
    std::string what; // "the identifier", "pin 3's name"
    const char* at;
    std::string text;
};

// Every text of the identity and of every description, as handed over now.
std::vector<HandedText> handedTexts(CheckContext& ctx, host::Host& h) {
    std::vector<HandedText> texts;
    ModuleInfoRecord info{};
    ctx.note("getModuleProperties(0)");
    ctx.library().getModuleProperties(0, &info);
    texts.push_back({"the identifier", info.identifier, textAt(info.identifier)});
    texts.push_back({"the name", info.name, textAt(info.name)});
    texts.push_back({"the about text", info.about, textAt(info.about)});
    const int32_t count = countDescriptions(h);
    for (int32_t k = 0; k < count; ++k) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
        const std::string which = "description " + std::to_string(k) + "'s ";
        texts.push_back({which + "name", d.name, textAt(d.name)});
        texts.push_back({which + "default text", d.defaultText, textAt(d.defaultText)});
        texts.push_back({which + "list text", d.listText, textAt(d.listText)});
    }
    return texts;
}

// The texts at the addresses they were handed at, still as they were.
void expectUnchanged(CheckContext& ctx, const std::vector<HandedText>& first, const std::string& when) {
    ctx.note(("reading the texts handed over, " + when).c_str());
    for (const HandedText& t : first) {
        if (t.at == nullptr) continue;
        const std::string now = textAt(t.at);
        expect(now == t.text, t.what + " was \"" + t.text + "\" when handed over and reads \"" + now + "\" " + when +
                                  ": texts handed to the host are static and never freed");
    }
}

// The texts asked for again, the same as the first time.
void expectSameAnswers(const std::vector<HandedText>& first, const std::vector<HandedText>& again,
                       const std::string& when) {
    expect(first.size() == again.size(), "the module describes " + std::to_string(again.size() / 3 - 1) + " pins " +
                                             when + ", " + std::to_string(first.size() / 3 - 1) + " at first");
    for (size_t i = 0; i < first.size(); ++i)
        expect(first[i].text == again[i].text, first[i].what + " was \"" + first[i].text + "\" and is \"" +
                                                   again[i].text + "\" when asked again " + when);
}

} // namespace

void checkStableTexts(CheckContext& ctx) {
    std::vector<HandedText> first;
    {
        host::Host h(ctx.library(), ctx.options());
        first = handedTexts(ctx, h);
        driveEveryPin(h, ctx);
        expectUnchanged(ctx, first, "after its instance ran");
        expectSameAnswers(first, handedTexts(ctx, h), "after its instance ran");
        {
            host::Host other(ctx.library(), ctx.options());
            const std::vector<HandedText> others = handedTexts(ctx, other);
            driveEveryPin(other, ctx);
            other.close();
            expectUnchanged(ctx, first, "after another instance was made, ran and closed");
            expectUnchanged(ctx, others, "after the instance that handed it over closed");
        }
        h.close();
    }
    expectUnchanged(ctx, first, "after the instance that handed it over closed");
    host::Host again(ctx.library(), ctx.options());
    expectSameAnswers(first, handedTexts(ctx, again), "of a new instance");
}

} // namespace modhost
