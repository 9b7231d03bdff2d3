#include "validate/long_run.h"

#include <algorithm>
#include <cstring>

#include "frame/records.h"

namespace modhost {

namespace {

// Nothing of a long run is compared with another run, so the module reads
// the real time-stamp counter: serving it switches the trap around every
// request under Wine, and the run's requests by the hundred thousand took
// seconds for it.
host::HostOptions longRunOptions(CheckContext& ctx) {
    host::HostOptions o = ctx.options();
    o.counter = nullptr;
    return o;
}

} // namespace

LongRun::LongRun(CheckContext& ctx)
    : library_(ctx.library()), options_(longRunOptions(ctx)), h_(library_, options_), stimulus_(h_), cuts_(4096),
      events_(4096) {
    h_.open();
    runBlocks(h_, stimulus_, blockNumber_, 2);
    controls_ = controlInputs(h_);
    for (int32_t& c : cuts_) c = ctx.draw(1, 90);
    sizes_ = {kCheckBlock, 64, 1, 1000}; // the first is the size the instance has
    for (int i = 0; i < 4; ++i) sizes_.push_back(ctx.draw(1, 4096));
    for (size_t i = 0; i < sizes_.size(); ++i) rates_.push_back(static_cast<float>(ctx.draw(8000, 192000)));
    for (int32_t& e : events_) e = ctx.draw(0, 99);
    for (int32_t i = 0; i < kBesideInstances; ++i) {
        others_.push_back(std::make_unique<host::Host>(library_, options_));
        host::Host& other = *others_.back();
        other.trace().setEnabled(false);
        // A block between the two: the first block after the second Open
        // is the run's, at its end.
        int64_t b = 0;
        other.open();
        runBlocks(other, stimulus_, b, 1);
        other.open();
    }
    for (int32_t pin : inputChoices(h_)) {
        const int32_t labels = std::min<int32_t>(64, static_cast<int32_t>(h_.pin(pin).labels.size()));
        for (int32_t label = 0; label < labels && held_.size() < kHeldLabels; ++label)
            held_.push_back({pin, static_cast<int16_t>(label)});
    }
}

void LongRun::run(LongRunWatch& watch) {
    host::Host& h = h_;
    h.trace().setEnabled(false);
    size_t nextCut = 0;
    size_t nextEvent = 0;
    int32_t blocks = 0; // a module that sleeps in every event is called less; the run still ends
    const int32_t segments = static_cast<int32_t>(sizes_.size());
    for (int32_t segment = 0; segment < segments && !watch.seenEnough(); ++segment) {
        // Only a change of size: new buffers at the same size are stale-buffers' to judge.
        const int32_t wanted = sizes_[static_cast<size_t>(segment)];
        if (wanted != h.blockSize()) h.setBlockSize(wanted);
        h.setSampleRate(rates_[static_cast<size_t>(segment)]);
        watch.segmentBegins();
        const int32_t size = h.blockSize();
        const int32_t until = kLongRunCalls * (segment + 1) / segments;
        for (int64_t b = 0; calls_ < until && blocks < 4 * kLongRunCalls && !watch.seenEnough(); ++b, ++blocks) {
            if (blockNumber_ % 4 == 3) fillRareValues(h, stimulus_.inputs(), blockNumber_++);
            else stimulus_.fill(h, blockNumber_++);
            for (int32_t at = 0; at < size && !h.sleeping() && !watch.seenEnough();) {
                // Each size's first block in one call: at the largest count the size allows.
                const int32_t count = b == 0 ? size : std::min(size - at, cuts_[nextCut++ % cuts_.size()]);
                watch.enter();
                h.process(at, count);
                watch.leave();
                ++calls_;
                at += count;
                watch.afterProcess(calls_);
            }
            h.nextBlock();
            if (watch.seenEnough()) break;
            // Between blocks: a control change, a status on an input, or nothing.
            const int32_t e = events_[nextEvent++ % events_.size()];
            if (e < 30 && !controls_.empty()) {
                const int32_t pin = controls_[static_cast<size_t>(e) % controls_.size()];
                setControl(h, pin, static_cast<uint32_t>(b));
                watch.enter();
                h.sendStatus(pin, toInt(PinStatus::Changed));
                watch.leave();
            } else if (e < 80 || h.sleeping()) {
                for (int32_t pin : stimulus_.inputs()) {
                    watch.enter();
                    h.sendStatus(pin, e % 3 == 0 ? toInt(PinStatus::Streaming) : toInt(PinStatus::Idle));
                    watch.leave();
                }
            }
            watch.afterEvents(calls_);
        }
        watch.segmentEnds();
    }
    holdEveryLabel(watch);
    runBesideOthers(watch);
    h.trace().setEnabled(true);
}

// Last, every label of every input choice held for a little over a second of
// samples, in whole calls of 4096 at 48 kHz: a mode a module is left in for
// long (a looper recording) may take its path only then. At most
// kHeldLabels labels, shared out over the choices in order.
void LongRun::holdEveryLabel(LongRunWatch& watch) {
    host::Host& h = h_;
    if (watch.seenEnough() || held_.empty()) return;
    // Between segments, as the run's own changes of size and rate are.
    if (h.blockSize() != kHoldBlock) h.setBlockSize(kHoldBlock);
    h.setSampleRate(48000.0f);
    watch.segmentBegins();
    for (const HeldLabel& held : held_) {
        if (watch.seenEnough()) break;
        h.setChoice(held.pin, held.label);
        watch.enter();
        h.sendStatus(held.pin, toInt(PinStatus::Changed));
        watch.leave();
        for (int32_t b = 0; b < kHoldBlocks && !watch.seenEnough(); ++b) {
            stimulus_.fill(h, blockNumber_++);
            if (h.sleeping()) break;
            watch.enter();
            h.process(0, kHoldBlock);
            watch.leave();
            ++calls_;
            watch.afterProcess(calls_);
            h.nextBlock();
        }
        watch.afterEvents(calls_);
    }
    watch.segmentEnds();
}

// The instances beside, made and opened twice when the run was made (a
// thread a module starts in Open cannot start under no-system-calls' fence),
// and this one: all four in turn, each block whole. A second Open, and more
// instances, are not the audio path and may allocate; the blocks after them
// are, whatever the others do.
void LongRun::runBesideOthers(LongRunWatch& watch) {
    if (watch.seenEnough()) return;
    std::vector<host::Host*> all = {&h_};
    for (auto& other : others_) all.push_back(other.get());
    watch.segmentBegins();
    for (int32_t b = 0; b < kBesideBlocks && !watch.seenEnough(); ++b) {
        for (host::Host* x : all) {
            stimulus_.fill(*x, blockNumber_);
            if (x->sleeping()) continue;
            watch.enter();
            x->process(0, x->blockSize());
            watch.leave();
            ++calls_;
            watch.afterProcess(calls_);
            if (watch.seenEnough()) break;
            x->nextBlock();
        }
        ++blockNumber_;
        watch.afterEvents(calls_);
    }
    watch.segmentEnds();
}

} // namespace modhost
