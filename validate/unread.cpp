#include "validate/unread.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "validate/drive.h"
#include "validate/twins.h"

namespace modhost {

namespace {

constexpr int kSessions = 2;
constexpr int kBlocksPerSession = 12;

// The poison, in turn: quiet and signalling NaN, huge values of both signs,
// the largest finite value, denormals and infinity.
const uint32_t kPoison[] = {0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x71A0B0C0u, 0xF1A0B0C0u,
                            0x7F7FFFFFu, 0x00000001u, 0x80400000u, 0x7F800000u};

float poisonAt(size_t i) {
    float f;
    std::memcpy(&f, &kPoison[i % (sizeof kPoison / sizeof kPoison[0])], sizeof f);
    return f;
}

// What one call left that the others must match: the audio outputs whole,
// and the reports since the last call (pin, status and the clock named).
struct Seen {
    std::vector<float> outputs;
    std::vector<int32_t> reports;
};

Seen seenAfter(host::Host& h, const std::vector<int32_t>& outputs, size_t& requestsSeen) {
    Seen s;
    s.outputs = snapshot(h, outputs);
    const std::vector<host::Request>& all = h.trace().requests();
    for (size_t i = requestsSeen; i < all.size(); ++i)
        if (all[i].is(HostRequest::SetPinStatus))
            s.reports.insert(s.reports.end(), {all[i].index, all[i].value, static_cast<int32_t>(all[i].ptr)});
    requestsSeen = all.size();
    return s;
}

bool same(const Seen& a, const Seen& b) { return sameBits(a.outputs, b.outputs) && a.reports == b.reports; }

// Where `b` first differs from `a`, in words.
std::string difference(const host::Host& h, const std::vector<int32_t>& outputs, const Seen& a, const Seen& b) {
    if (a.reports != b.reports) return "reported other pins or clocks";
    for (size_t i = 0; i < a.outputs.size() && i < b.outputs.size(); ++i) {
        if (std::memcmp(&a.outputs[i], &b.outputs[i], sizeof(float)) == 0) continue;
        const size_t size = static_cast<size_t>(h.blockSize());
        const int32_t pin = outputs[i / size];
        return "wrote " + std::to_string(b.outputs[i]) + " instead of " + std::to_string(a.outputs[i]) + " at pin " +
               std::to_string(pin) + " (" + h.pin(pin).name + "), sample " + std::to_string(i % size);
    }
    return "wrote other outputs";
}

// The poisoned instance's inputs for a call: the plain instance's samples up
// to offset + count, poison after them, and poison in every canary.
void poison(host::Host& poisoned, host::Host& plain, const std::vector<int32_t>& inputs, int32_t given) {
    size_t k = 0;
    for (int32_t pin : inputs) {
        float* to = poisoned.buffer(pin);
        const float* from = plain.buffer(pin);
        if (to == nullptr || from == nullptr) continue;
        std::copy(from, from + given, to);
        for (int32_t i = given; i < poisoned.blockSize(); ++i) to[i] = poisonAt(k++);
    }
    for (const host::Host::Span& span : poisoned.canarySpans())
        for (int32_t i = 0; i < span.samples; ++i) span.first[i] = poisonAt(k++);
}

} // namespace

void checkUnreadSamples(CheckContext& ctx) {
    ctx.drawsFromSeed();
    std::string uncompared;
    int comparedCalls = 0;
    for (int session = 0; session < kSessions; ++session) {
        const host::HostOptions plainOptions = ctx.options();
        host::HostOptions poisonedOptions = plainOptions;
        poisonedOptions.guardPages = session % 2 == 0 ? host::GuardPages::AfterBlock : host::GuardPages::BeforeBlock;
        poisonedOptions.guardInputsOnly = true; // writes past an output are buffer-bounds' to judge
        Twins twins(ctx, {plainOptions, plainOptions, poisonedOptions});
        host::Host& first = twins[0];
        host::Host& second = twins[1];
        host::Host& poisoned = twins[2];
        host::Host* const all[3] = {&first, &second, &poisoned};
        const float rate = static_cast<float>(ctx.draw(8000, 192000));
        for (host::Host* h : all) {
            h->setSampleRate(rate);
            h->open();
        }
        const Stimulus stimulus(first);
        const std::vector<int32_t> outputs = audioOutputs(first);
        const std::vector<int32_t> pins = shuffledPins(first, ctx);
        size_t requestsSeen[3] = {0, 0, 0};
        bool parted = false;
        for (int64_t b = 0; b < kBlocksPerSession && !parted; ++b) {
            for (host::Host* h : all) stimulus.fill(*h, b);
            for (int32_t at = 0; at < first.blockSize() && !parted;) {
                const int32_t count = std::min(first.blockSize() - at, ctx.draw(1, 90));
                // Now and then an event before the call, the same on all three.
                // An event is given the samples up to its own clock: a module
                // may read its inputs at the clock the event comes at.
                if (ctx.draw(0, 3) == 0) {
                    const int32_t pin = pins[static_cast<size_t>(ctx.draw(0, static_cast<int32_t>(pins.size()) - 1))];
                    const int32_t status = kStatuses[ctx.draw(0, 3)];
                    poison(poisoned, first, stimulus.inputs(), at + 1);
                    for (host::Host* h : all) h->sendStatus(pin, status);
                }
                poison(poisoned, first, stimulus.inputs(), at + count);
                Seen seen[3];
                for (int i = 0; i < 3; ++i) {
                    all[i]->process(at, count);
                    seen[i] = seenAfter(*all[i], outputs, requestsSeen[i]);
                }
                const std::string call = "process (offset " + std::to_string(at) + ", count " + std::to_string(count) +
                                         ") of block " + std::to_string(b);
                if (!same(seen[0], seen[1])) {
                    // The module's own randomness: what follows is not the session's alone.
                    parted = true;
                    if (comparedCalls == 0 && uncompared.empty())
                        uncompared = "two runs of the same session part at " + call;
                    break;
                }
                ++comparedCalls;
                expect(same(seen[0], seen[2]),
                       call + " " + difference(first, outputs, seen[0], seen[2]) + " when the input samples past " +
                           "offset + count, and the samples outside every block, held NaN, huge values and denormals "
                           "(session " +
                           std::to_string(session) + ")");
                at += count;
            }
            for (host::Host* h : all) h->nextBlock();
        }
    }
    if (comparedCalls == 0)
        throw CheckSkipped{uncompared + ", before any call could be compared: the module draws randomness of its own"};
}

} // namespace modhost
