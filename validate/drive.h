// How the checks drive a module: the inputs they feed, the blocks they run,
// and what they compare afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/fp_state.h"
#include "validate/context.h"

namespace modhost {

void expect(bool ok, const std::string& what);

// The statuses every pin is sent: the three the contract names, and one above.
extern const int32_t kStatuses[4];

// The inputs every drive uses. The first audio input carries a pulse train
// with edges anywhere in a block; every other audio input holds one level
// per block that changes from block to block. So a module that reads its
// inputs at the sample clock it is given sees the same thing however the
// host cuts a block.
class Stimulus {
public:
    explicit Stimulus(const host::Host& h);
    void fill(host::Host& h, int64_t blockNumber) const;
    const std::vector<int32_t>& inputs() const { return inputs_; }
    // The pulse train at a sample: high for 9 samples of every 37, rising
    // where a period starts.
    static bool isHigh(int64_t sample) { return sample % 37 < 9; }
    static bool risesAt(int64_t sample) { return sample % 37 == 0; }

private:
    std::vector<int32_t> inputs_;
};

// Every audio input's block, each sample a value a real-time path meets
// rarely (NaN of both kinds and signs, infinities, denormals, huge values,
// negative zero, the largest float) in turn.
void fillRareValues(host::Host& h, const std::vector<int32_t>& inputs, int64_t blockNumber);

std::vector<int32_t> audioOutputs(const host::Host& h);
// The input choices that have labels.
std::vector<int32_t> inputChoices(const host::Host& h);
std::vector<float> snapshot(host::Host& h, const std::vector<int32_t>& pins);
bool sameBits(const std::vector<float>& a, const std::vector<float>& b);
void expectGuards(const host::Host& h, const std::string& when);
void runBlocks(host::Host& h, const Stimulus& stimulus, int64_t& blockNumber, int blocks);
// One block cut into pieces of 1 to `longest` samples drawn from the context.
// Returns the cuts, comma-separated.
std::string runCutBlock(host::Host& h, CheckContext& ctx, int32_t longest);

// One block of the pulse train's block number `blockNumber`, cut so that a
// call ends on every sample where the pulse rises. Returns the cuts.
std::string runEdgeCutBlock(host::Host& h, int64_t blockNumber);

// The events of the kinds other than PinStatusChange every drive sends:
// those the contract names, with several values, and types it does not define.
struct EventKind {
    int32_t type;
    int32_t value;
};
extern const EventKind kEventKinds[];
extern const size_t kEventKindCount;

// Every pin index, in an order drawn from the seed.
std::vector<int32_t> shuffledPins(const host::Host& h, CheckContext& ctx);
// Sets an input choice to one of its labels, or an input's float, int or
// byte variable to one of a few values a user may set (past a range the
// module may have in mind included), drawn from the seed; other pins are
// left alone.
void moveInput(host::Host& h, int32_t pin, CheckContext& ctx);
// The inputs moveInput moves: choices with labels, and float, int and byte
// inputs with a variable.
std::vector<int32_t> controlInputs(const host::Host& h);
// Sets a control input to its label, or its value of the few above, number
// k (modulo their count).
void setControl(host::Host& h, int32_t pin, uint32_t k);

// The description walk a host makes, with its own limit; the count.
int32_t countDescriptions(host::Host& h);
constexpr int32_t kDescriptionLimit = 4096;

// The pins of the drive below that get a whole block after each event.
constexpr int32_t kWholeBlockPins = 64;

// How long the drive below holds every input silent.
constexpr double kSilentSeconds = 1.5;
// And how long with the controls at each of a few values in turn, in blocks
// of at least kSettleBlock.
constexpr double kSettleSeconds = 0.25;
constexpr int32_t kSettleBlock = 1024;

// Opens the instance and drives every pin: each pin in an order drawn from
// the seed gets every status, a choice a label drawn each time and a float,
// int or byte input every value setControl has in turn, and a block of
// random cuts after each event (past the first kWholeBlockPins pins, a call
// of 1 to 16 samples that takes the block on), at a sample rate and block
// size drawn from the seed; a new block size and a new sample rate while
// open; silence (every input Idle, its blocks zeros) for kSilentSeconds or
// until the module sleeps, then a status that wakes it, and again for
// kSettleSeconds with every float, int and byte input at each of
// setControl's values in turn (for a module of at most kWholeBlockPins
// pins); then every event
// kind of kEventKinds, each followed by a block of random cuts, blocks cut
// at the pulse's rising edges, every control back at its default, and
// silence again. Judges nothing: the caller watches.
void driveEveryPin(host::Host& h, CheckContext& ctx);

// What a CallProbe looks at, any of them together.
enum Probes : uint32_t {
    kNoProbe = 0,
    kFloatingPoint = 1,  // the floating-point state is as it was before the call
    kProcessEntry = 2,   // the record's process entry is the one the host was last told of, and its
                         // fixed fields are as they were made
    kInputVariables = 4, // every input pin's variable holds what it held before the call
    kReportClocks = 8,   // every SetPinStatus names a sample of the call that sends it
    kNamedRegions = 16,  // the host's fenced blocks are named for the crash handler
};

// A watcher that passes every call and request on to the context's marker,
// knows whether a call is running, and checks what the probes ask for.
// Keeps the first fault.
class CallProbe final : public host::CallWatcher {
public:
    CallProbe(CheckContext& ctx, uint32_t probes);
    // The host whose instance the calls go to; its pins are read here.
    void watch(host::Host* h);
    void before(const host::CallInfo& call) noexcept override;
    void after(const host::CallInfo& call) noexcept override;
    void request(const host::Request& request) noexcept override;
    const std::string& fault() const { return fault_; }
    // Whether a call into the instance is running now.
    bool inCall() const { return depth_ > 0; }

private:
    struct Variable {
        int32_t pin;
        const unsigned char* at;
        int32_t bytes;
        unsigned char held[4];
    };
    void failOnce(const std::string& fault) noexcept;

    CheckContext& ctx_;
    int depth_ = 0;
    uint32_t probes_;
    host::Host* host_ = nullptr;
    host::CallInfo call_;
    host::FpState before_;
    std::vector<Variable> variables_; // made in watch(), so that the calls allocate nothing
    InstanceRecord made_{};           // the record as watch() found it
    std::string fault_;
};

} // namespace modhost
