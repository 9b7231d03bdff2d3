// How the checks drive a module: the inputs they feed, the blocks they run,
// and what they compare afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/driver.h"
#include "validate_checks.h"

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

private:
    std::vector<int32_t> inputs_;
};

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

// Every pin index, in an order drawn from the seed.
std::vector<int32_t> shuffledPins(const host::Host& h, CheckContext& ctx);
// Sets an input choice to one of its labels, drawn from the seed; other pins
// are left alone.
void moveChoice(host::Host& h, int32_t pin, CheckContext& ctx);

// The description walk a host makes, with its own limit; the count.
int32_t countDescriptions(host::Host& h);
constexpr int32_t kDescriptionLimit = 4096;

// Opens the instance and drives every pin: each pin in an order drawn from
// the seed gets every status, a choice input each of its labels in turn, and
// a block of random cuts after each event, at a sample rate and block size
// drawn from the seed. Judges nothing: the caller watches.
void driveEveryPin(host::Host& h, CheckContext& ctx);

// The processor's floating-point control state: MXCSR without its
// exception flags, and the x87 control word.
struct FloatState {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    bool operator==(const FloatState& o) const { return mxcsr == o.mxcsr && x87 == o.x87; }
    bool operator!=(const FloatState& o) const { return !(*this == o); }
};
FloatState floatState() noexcept;
// Puts a state back, for the next check in the same process.
void setFloatState(const FloatState& state) noexcept;
std::string describe(const FloatState& state);

// A watcher that passes every call on to the context's marker, knows whether
// one is running, and after it checks what the call left: the floating-point state as it was before, and
// the record's process entry as the host was last told. Keeps the first fault.
class CallProbe : public host::CallWatcher {
public:
    CallProbe(CheckContext& ctx, bool floatingPoint, bool processEntry);
    void watch(host::Host* h) { host_ = h; }
    void before(const host::CallInfo& call) noexcept override;
    void after(const host::CallInfo& call) noexcept override;
    void request(const host::Request& request) noexcept override;
    const std::string& fault() const { return fault_; }
    // Whether a call into the instance is running now.
    bool inCall() const { return depth_ > 0; }

private:
    CheckContext& ctx_;
    int depth_ = 0;
    bool floatingPoint_;
    bool processEntry_;
    host::Host* host_ = nullptr;
    FloatState before_;
    std::string fault_;
};

} // namespace modhost
