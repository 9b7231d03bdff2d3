// The headless host: one module instance, its pins and buffers, the sample
// clock, and the calls a host makes: dispatch, events and process.
//
// A block of the host's buffers covers the sample clocks
// bufferStartClock() .. bufferStartClock() + blockSize() - 1, counted in the
// wrapping 32-bit arithmetic of the sample clock. A process call
// with (offset, count) runs with the current sample clock at
// bufferStartClock() + offset; afterwards the clock stands at the next sample
// to process. Events are stamped with the current clock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/block_memory.h"
#include "host/call_gate.h"
#include "host/call_watcher.h"
#include "host/counter_trap.h"
#include "frame/records.h"
#include "host/loader.h"
#include "host/recorder.h"
#include "host/time_stamp_counter.h"

namespace host {

// A pin as the module described it, with the pin index it holds in the table.
struct PinInfo {
    int32_t index = 0;       // pin index
    int32_t description = 0; // description index it came from
    std::string name;
    int32_t direction = 0;
    int32_t datatype = 0;
    std::string defaultText; // empty when the description left it null
    std::string listText;
    std::vector<std::string> labels; // listText split at commas
    int32_t flags = 0;
    void* variable = nullptr; // the module's variable, or null
    bool hasDefault = false;
    bool hasList = false;
};

struct HostOptions {
    int32_t blockSize = 1024;
    float sampleRate = 44100.0f;
    // open() sends SetSampleRate and SetBlockSize before Open.
    bool sendRateAndBlockSize = true;
    // The answer to GetPinCount; -1 answers the number of described pins.
    int32_t pinCount = -1;
    // false: makeModule gets a null callback and the module asks nothing.
    bool withCallback = true;
    // Samples before and after each block holding a canary pattern.
    int32_t guardSamples = 16;
    // An inaccessible page right after (or right before) every block: a
    // module's access past that end faults at once instead of showing at the
    // next guardDamage(). The other end keeps its canaries.
    GuardPages guardPages = GuardPages::None;
    // Guard pages for the audio input blocks only; the others keep canaries
    // on both sides.
    bool guardInputsOnly = false;
    // With guard pages: every audio input block is readable only while a
    // call into the instance runs, so that a module's write into one faults
    // at the instruction that makes it.
    bool readOnlyInputs = false;
    // With guard pages: the blocks a block-size change replaces stay mapped,
    // inaccessible, for as long as the host lives, so that a module's later
    // access to one faults instead of reaching memory used again.
    bool forbidOldBlocks = false;
    // The records the host hands to one call, each event's and each pin
    // description's, on pages of their own, inaccessible once the call has
    // returned, so that a module's later access through a kept pointer
    // faults at the instruction.
    bool fenceCallRecords = false;
    size_t traceCapacity = 1 << 16;
    // Store each input's default into its variable (choices) or its whole
    // block (audio) when the pins are set up.
    bool applyDefaults = true;
    int index = 0;
    int type = 1;
    // Told of every call into the instance, makeModule included. Not owned.
    CallWatcher* watcher = nullptr;
    // Makes every call into the instance, makeModule included. Not owned.
    CallGate* gate = nullptr;
    // Served to every counter read the module's code makes inside a call
    // into the instance, makeModule included, where the system lets the host
    // trap them (host/counter_trap.h); moved on with the sample clock. Not
    // owned; null: the module reads the processor's counter.
    TimeStampCounter* counter = nullptr;
};

// Audio defaults are given in volts; a sample of 1.0 is ten volts.
constexpr float kVoltsPerUnit = 10.0f;

// Sees every request right after it is recorded, from inside the module's
// call, while the buffers hold what the module has just written. It must not
// throw; allocating in it spoils an allocation count around that call.
class RequestObserver {
public:
    virtual void onRequest(const Request& request) noexcept = 0;

protected:
    ~RequestObserver() = default;
};

// The canary bit pattern in the guard samples: a NaN no module computes.
constexpr uint32_t kGuardPattern = 0x7FA5A5A5u;

class Host {
public:
    // Creates the instance with makeModule and reads its pin descriptions.
    // Throws HostError when makeModule answers null.
    explicit Host(const ModuleLibrary& library, HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // --- lifecycle -------------------------------------------------------
    void open();  // SetSampleRate and SetBlockSize if asked, then Open
    void close(); // Close; the instance is gone afterwards
    bool alive() const { return record_ != nullptr; }
    // Whether Open has been sent (from the start of that call on).
    bool opened() const { return opened_; }
    // How many of the trace's first requests came from inside makeModule.
    size_t requestsInMakeModule() const { return requestsInMake_; }
    int dispatch(int opcode, int index = 0, int value = 0, void* ptr = nullptr, float opt = 0.0f);
    void setBlockSize(int32_t samples); // SetBlockSize; buffers resized to match
    // SetBlockSize as a host sends it before it has larger buffers, or
    // without ever giving them: the buffers, blockSize() and the blocks'
    // clocks stay as they are.
    void declareBlockSize(int32_t samples);
    void setSampleRate(float rate);
    float sampleRate() const { return options_.sampleRate; } // the last one sent

    // --- pins ------------------------------------------------------------
    const std::vector<PinInfo>& pins() const { return pins_; }
    const PinInfo& pin(int32_t index) const;
    // The index of the first pin of that name (and direction, when given).
    // Throws HostError naming the pin when there is none.
    int32_t pinIndex(const std::string& name) const;
    int32_t pinIndex(const std::string& name, PinDirection direction) const;
    // The index of `label` in a choice pin's list; throws HostError listing the labels.
    int16_t choiceIndex(int32_t pin, const std::string& label) const;

    float* buffer(int32_t pin);                 // the block of an audio pin (null if none)
    void fill(int32_t pin, float value);        // the whole block
    void setChoice(int32_t pin, int16_t value); // into the pin's variable
    // Every input's default stored again, as before Open: what a host does
    // when its user resets the module's controls.
    void storeDefaults();
    int16_t choice(int32_t pin) const; // from the pin's variable

    // --- events ----------------------------------------------------------
    void sendEvent(int32_t type, int32_t value, int32_t value2, int32_t extra);
    void sendStatus(int32_t pin, int32_t status);
    // A control change as a host makes it: the value, then a Changed event.
    void change(int32_t pin, int16_t value);

    // --- processing ------------------------------------------------------
    // One call of the installed process function.
    void process(int32_t offset, int32_t count);
    // A call outside what a host may make: the range may cross either end of
    // the block or be negative; the clocks are set as process() sets them.
    void processAnyRange(int32_t offset, int32_t count);
    // process(0, blockSize()) and then nextBlock().
    void processBlock();
    // Moves the buffers on to the next block of sample clocks.
    void nextBlock();
    void setClocks(int32_t bufferStart, int32_t current);
    int32_t sampleClock() const { return clock_; }
    int32_t bufferStartClock() const { return bufferStart_; }
    int32_t blockSize() const { return blockSize_; }

    // --- what the module asked -------------------------------------------
    Recorder& trace() { return trace_; }
    const Recorder& trace() const { return trace_; }
    InstanceRecord* record() { return record_; }
    const InstanceRecord* record() const { return record_; }
    ProcessFunction installedProcess() const { return process_; }
    int32_t sleepRequests() const { return sleepRequests_; }
    bool sleeping() const { return sleeping_; }
    void wake() { sleeping_ = false; }
    void setPinCountAnswer(int32_t count) { pinCountAnswer_ = count; }
    // One observer at a time; null removes it. Not owned.
    void setObserver(RequestObserver* observer) { observer_ = observer; }

    // "" while every guard sample is intact, else which pin's guard was hit.
    std::string guardDamage() const;
    // The canary samples of every block, for a checker that wants to fence them.
    struct Span {
        float* first;
        int32_t samples;
    };
    std::vector<Span> canarySpans() const;
    // The pages of every guard-paged block, the current ones and those
    // forbidden after a block-size change, for a checker that names the
    // block an address lies in.
    struct Region {
        const void* begin;
        const void* end;
        int32_t pin;
        bool old;               // replaced by a block-size change
        int32_t replacedAtSize; // the block size it held, when old
        // For the pages of a record valid only during its call, what the
        // record is ("the record of an event"); null for a block.
        const char* callRecord = nullptr;
    };
    std::vector<Region> regions() const;

private:
    struct Block {
        int32_t pin = 0;
        BlockMemory memory;
    };
    struct OldBlock {
        int32_t pin = 0;
        int32_t size = 0;
        BlockMemory memory;
    };
    // Around every call into the instance: the watcher, the inputs made
    // readable only, and the counter served, as the options ask.
    void beginCall(const CallInfo& call);
    void endCall(const CallInfo& call);
    void setInputsWritable(bool writable);
    bool isInput(int32_t pin) const;
    BlockMemory newBlockMemory(int32_t samples, int32_t pin) const;

#if defined(__i386__)
    __attribute__((force_align_arg_pointer))
#endif
    static int SE_CALL
    callback(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt);
    int answer(const InstanceRecord* from, int opcode, int index, int value, void* ptr, float opt);

    void readDescriptions();
    void allocateBuffers();
    void storeBufferPointers();
    float* blockOf(int32_t pin);
    const float* blockOf(int32_t pin) const;
    void requireAlive(const char* what) const;
    int callDispatch(int opcode, int index, int value, void* ptr, float opt);

    HostOptions options_;
    InstanceRecord* record_ = nullptr;
    ProcessFunction process_ = nullptr;
    std::vector<PinInfo> pins_;
    std::vector<Block> blocks_;
    std::vector<OldBlock> oldBlocks_;
    std::unique_ptr<BlockMemory> eventMemory_;       // with fenceCallRecords
    std::unique_ptr<BlockMemory> descriptionMemory_; // with fenceCallRecords
    HostEvent eventRecord_{};                        // without
    PinDescription descriptionRecord_{};             // without
    std::vector<int32_t> blockIndex_;                // pin -> index into blocks_, or -1
    Recorder trace_;
    int32_t blockSize_ = 0;
    int32_t pinCountAnswer_ = 0;
    int32_t bufferStart_ = 0;
    int32_t clock_ = 0;
    int32_t sleepRequests_ = 0;
    bool sleeping_ = false;
    bool opened_ = false;
    bool inputsReadOnly_ = false; // with readOnlyInputs: protected since the last call began
    size_t requestsInMake_ = 0;
    RequestObserver* observer_ = nullptr;
    bool servesCounter_ = false;
    CodeRange moduleCode_;
    int32_t counterClock_ = 0; // the sample clock the counter last moved on to
};

} // namespace host
