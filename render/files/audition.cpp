#include "render/files/audition.h"
#include "render/sequencer_pins.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <emmintrin.h>
#include <stdexcept>
#include <system_error>
#include <type_traits>

#include "render/inputs/level_signals.h"

namespace modhost {

namespace {

constexpr int kPartials = 8;
constexpr double kPeak = 0.5; // the sum of the partials' amplitudes
constexpr double kRiseSeconds = 0.005;
constexpr double kFallSeconds = 0.015;
// Of the sample rate: the partials stay below this, well clear of half of it.
constexpr double kTopOfRate = 0.45;

// 1/k^2 for partial k, scaled so that they add up to kPeak.
struct Amplitudes {
    double of[kPartials + 1] = {};
    Amplitudes() {
        double sum = 0.0;
        for (int k = 1; k <= kPartials; ++k) sum += of[k] = 1.0 / (static_cast<double>(k) * static_cast<double>(k));
        for (double& a : of) a *= kPeak / sum;
    }
};
const Amplitudes kAmplitudes;

// One turn of the sine in kTableSize steps, from Lfo::sineOfTurn, and one
// more so that the last step has its end; read between two entries in a
// straight line, which is within 8e-8 of the sine.
constexpr int kTableBits = 13;
constexpr uint32_t kTableSize = 1u << kTableBits;
struct SineTable {
    double at[kTableSize + 1];
    SineTable() {
        for (uint32_t i = 0; i <= kTableSize; ++i)
            at[i] = Lfo::sineOfTurn(static_cast<double>(i % kTableSize) / kTableSize);
    }
    // sin(2 pi phase / 2^32)
    double sine(uint32_t phase) const {
        constexpr int kFractionBits = 32 - kTableBits;
        const uint32_t i = phase >> kFractionBits;
        const double fraction =
            static_cast<double>(phase & ((1u << kFractionBits) - 1)) * (1.0 / (1u << kFractionBits));
        return at[i] + (at[i + 1] - at[i]) * fraction;
    }
};
const SineTable kSine;

// 0 at x = 0 up to 1 at x = 1, as half a cosine: sin^2(pi x / 2).
double raisedCosine(double x) {
    const double s = Lfo::sineOfTurn(x * 0.25);
    return s * s;
}

} // namespace

double exactPowerOfTwo(double x) {
    const double whole = std::floor(x);
    const double t = (x - whole) * 0.6931471805599453; // in [0, ln 2)
    // e^t by its series to t^20: the first term left out is below 1e-20.
    double sum = 1.0;
    for (int n = 20; n >= 1; --n) sum = 1.0 + sum * t / n;
    return std::ldexp(sum, static_cast<int>(whole)); // exact
}

double auditionTopHz(double sampleRate) { return std::min(kHighestAudibleHz, kTopOfRate * sampleRate); }

double stepFrequency(float output, int zeroNote) {
    return 440.0 * exactPowerOfTwo((zeroNote - 69) / 12.0 + static_cast<double>(output) * 10.0);
}

AuditionVoice::AuditionVoice(double sampleRate, int zeroNote)
    : sampleRate_(sampleRate), zeroNote_(zeroNote), top_(auditionTopHz(sampleRate)) {}

void AuditionVoice::step(const StepEvent& event, int64_t to) {
    Tone t;
    t.from = event.sample;
    t.to = to;
    if (t.to <= t.from) return;
    const double hz = stepFrequency(event.output, zeroNote_);
    if (std::isfinite(hz) && hz >= kLowestAudibleHz && hz < top_) {
        t.step = static_cast<uint32_t>(std::llround(hz / sampleRate_ * 4294967296.0) & 0xFFFFFFFFll);
        while (t.partials < kPartials && hz * (t.partials + 1) < top_) ++t.partials;
    } else {
        if (silentCount_++ == 0) firstSilent_ = {t.from, event.output, hz};
    }
    const int64_t length = t.to - t.from;
    t.rise = std::max<int64_t>(1, std::llround(kRiseSeconds * sampleRate_));
    t.fall = std::max<int64_t>(1, std::llround(kFallSeconds * sampleRate_));
    if (t.rise + t.fall > length) { // in proportion, within the step
        t.rise = std::max<int64_t>(1, length * t.rise / (t.rise + t.fall));
        t.fall = std::max<int64_t>(1, length - t.rise);
    }
    if (t.partials > 0) {
        t.riseLevels = ramp(t.rise);
        t.fallLevels = ramp(t.fall);
    }
    tones_.push_back(t);
}

// raisedCosine(i / length) for i from 0 to length - 1, made once for the
// lengths in use: most steps rise and fall over the same lengths.
std::shared_ptr<const std::vector<double>> AuditionVoice::ramp(int64_t length) {
    auto& kept = ramps_[length];
    if (!kept) {
        if (ramps_.size() > kRampsKept) { // lengths of steps long gone
            ramps_.clear();
            return ramp(length);
        }
        std::vector<double> levels(static_cast<size_t>(length));
        for (int64_t i = 0; i < length; ++i)
            levels[static_cast<size_t>(i)] = raisedCosine(static_cast<double>(i) / static_cast<double>(length));
        kept = std::make_shared<const std::vector<double>>(std::move(levels));
    }
    return kept;
}

double AuditionVoice::sampleAt(const Tone& tone, int64_t s) const {
    const int64_t in = s - tone.from;
    const int64_t left = tone.to - s; // 1 at the step's last sample
    double level = 1.0;
    if (in < tone.rise) level = (*tone.riseLevels)[static_cast<size_t>(in)];
    if (left < tone.fall) level = std::min(level, (*tone.fallLevels)[static_cast<size_t>(left)]);
    // The phase at sample `in` is in x step modulo 2^32, exact in 32 bits.
    const uint32_t phase = static_cast<uint32_t>(static_cast<uint64_t>(in)) * tone.step;
    const double sine = kSine.sine(phase);
    const double cosine = kSine.sine(phase + 0x40000000u);
    // sin(k x) from the two before it: 2 cos(x) sin((k-1) x) - sin((k-2) x).
    double before = 0.0;
    double now = sine;
    double sum = kAmplitudes.of[1] * now;
    for (int k = 2; k <= tone.partials; ++k) {
        const double next = 2.0 * cosine * now - before;
        before = now;
        now = next;
        sum += kAmplitudes.of[k] * now;
    }
    return level * sum;
}

// What sampleAt() gives, four samples at a time in two pairs of doubles:
// the same operations on each sample in the same order, so the same bits,
// with the partials of four samples under way at once. Where the tone
// neither rises nor falls (`ramped` false) its level is 1, and 1 x sum is
// the sum.
void AuditionVoice::partials(const Tone& tone, int64_t from, int64_t to, bool ramped, float* stereo) const {
    const __m128d twice = _mm_set1_pd(2.0);
    int64_t s = from;
    for (; s + 4 <= to; s += 4, stereo += 8) {
        alignas(16) double sine[4];
        alignas(16) double cosine[4];
        alignas(16) double level[4] = {1.0, 1.0, 1.0, 1.0};
        for (int j = 0; j < 4; ++j) {
            const int64_t in = s + j - tone.from;
            const uint32_t phase = static_cast<uint32_t>(static_cast<uint64_t>(in)) * tone.step;
            sine[j] = kSine.sine(phase);
            cosine[j] = kSine.sine(phase + 0x40000000u);
            if (!ramped) continue;
            const int64_t left = tone.to - (s + j);
            if (in < tone.rise) level[j] = (*tone.riseLevels)[static_cast<size_t>(in)];
            if (left < tone.fall) level[j] = std::min(level[j], (*tone.fallLevels)[static_cast<size_t>(left)]);
        }
        __m128d now[2] = {_mm_load_pd(sine), _mm_load_pd(sine + 2)};
        __m128d before[2] = {_mm_setzero_pd(), _mm_setzero_pd()};
        const __m128d twoCosine[2] = {_mm_mul_pd(twice, _mm_load_pd(cosine)),
                                      _mm_mul_pd(twice, _mm_load_pd(cosine + 2))};
        const __m128d first = _mm_set1_pd(kAmplitudes.of[1]);
        __m128d sum[2] = {_mm_mul_pd(first, now[0]), _mm_mul_pd(first, now[1])};
        for (int k = 2; k <= tone.partials; ++k) {
            const __m128d amplitude = _mm_set1_pd(kAmplitudes.of[k]);
            for (int h = 0; h < 2; ++h) {
                const __m128d next = _mm_sub_pd(_mm_mul_pd(twoCosine[h], now[h]), before[h]);
                before[h] = now[h];
                now[h] = next;
                sum[h] = _mm_add_pd(sum[h], _mm_mul_pd(amplitude, now[h]));
            }
        }
        if (ramped) {
            sum[0] = _mm_mul_pd(_mm_load_pd(level), sum[0]);
            sum[1] = _mm_mul_pd(_mm_load_pd(level + 2), sum[1]);
        }
        alignas(16) float v[4];
        _mm_store_ps(v, _mm_movelh_ps(_mm_cvtpd_ps(sum[0]), _mm_cvtpd_ps(sum[1])));
        for (int j = 0; j < 4; ++j) stereo[2 * j] = stereo[2 * j + 1] = v[j];
    }
    for (; s < to; ++s, stereo += 2) stereo[0] = stereo[1] = static_cast<float>(sampleAt(tone, s));
}

void AuditionVoice::fill(int64_t start, int32_t n, float* stereo) {
    const int64_t end = start + n;
    int64_t s = start;
    const auto put = [&](float v) {
        stereo[2 * (s - start)] = stereo[2 * (s - start) + 1] = v;
        ++s;
    };
    while (s < end) {
        while (!tones_.empty() && tones_.front().to <= s) tones_.pop_front();
        const Tone* tone = tones_.empty() ? nullptr : &tones_.front();
        // Silence up to the next tone, or through a silent one.
        const bool sounding = tone != nullptr && tone->from <= s && tone->partials > 0;
        const int64_t until = tone == nullptr  ? end
                              : tone->from > s ? std::min(end, tone->from)
                                               : std::min(end, tone->to);
        if (!sounding) {
            while (s < until) put(0.0f);
            continue;
        }
        // Its rise, where the level is 1 (from `rise` in to `fall` before
        // its end), and its fall.
        const int64_t steadyFrom = std::min(until, std::max(s, tone->from + tone->rise));
        const int64_t steadyTo = std::max(steadyFrom, std::min(until, tone->to - tone->fall + 1));
        partials(*tone, s, steadyFrom, true, stereo + 2 * (s - start));
        partials(*tone, steadyFrom, steadyTo, false, stereo + 2 * (steadyFrom - start));
        partials(*tone, steadyTo, until, true, stereo + 2 * (steadyTo - start));
        s = until;
    }
}

std::vector<StepEvent> stepEvents(const RenderResult& result) {
    std::vector<StepEvent> events;
    for (const Report& r : result.reports)
        if (isStepEvent(r)) events.push_back(stepEventOf(r));
    return events;
}

bool isStepEvent(const Report& r) { return r.name == sequencer::kOutput && !r.choice; }

StepEvent stepEventOf(const Report& r) { return {r.clock, static_cast<float>(r.value)}; }

namespace {
constexpr int32_t kAuditionBlock = 4096;
} // namespace

AuditionWriter::AuditionWriter(OutputSet& files, const std::string& name, double sampleRate, int64_t frames,
                               int zeroNote)
    : voice_(sampleRate, zeroNote), wav_(files, name, 2, static_cast<int>(sampleRate), frames, SampleFormat::Int24),
      frames_(frames) {
    const float none = 0.0f;
    wav_.write(&none, 0); // makes the file here, where the set's other files are made
    for (size_t i = 0; i < kBlocks; ++i) {
        buffers_.emplace_back(2 * static_cast<size_t>(kAuditionBlock));
        free_.push_back(i);
    }
    try {
        maker_ = std::thread([this] { makeTones(); });
        writer_ = std::thread([this] { writeBlocks(); });
    } catch (const std::system_error& e) { // no room for a thread's stack, most likely
        stop();
        throw std::runtime_error("cannot start the threads that make " + name + ": " + e.code().message());
    }
}

AuditionWriter::~AuditionWriter() { stop(); }

void AuditionWriter::stop() noexcept {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    changed_.notify_all();
    if (maker_.joinable()) maker_.join();
    if (writer_.joinable()) writer_.join();
}

void AuditionWriter::failed(std::exception_ptr failure) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = failure;
        quit_ = true;
    }
    changed_.notify_all();
}

void AuditionWriter::throwIfFailed() {
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure = failure_;
    }
    if (failure) {
        stop();
        std::rethrow_exception(failure);
    }
}

void AuditionWriter::step(const StepEvent& event, int64_t off) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return steps_.size() < kQueuedSteps || quit_; });
        if (!quit_) steps_.push_back({event, off});
    }
    changed_.notify_all();
    throwIfFailed();
}

void AuditionWriter::finish(const std::function<void()>& waiting) {
    put(steps_, Step{StepEvent{}, -1});
    for (;;) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return ended_ == 2; })) break;
        lock.unlock();
        if (waiting) waiting();
    }
    stop();
    throwIfFailed();
    wav_.finish();
}

template <class T>
bool AuditionWriter::take(std::deque<T>& queue, T& next) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !queue.empty() || quit_; });
        if (quit_) return false;
        next = queue.front();
        queue.pop_front();
    }
    changed_.notify_all();
    return true;
}

template <class Queue, class T>
void AuditionWriter::put(Queue& queue, T item) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if constexpr (std::is_same_v<Queue, int>) queue += item;
        else queue.push_back(item);
    }
    changed_.notify_all();
}

// The steps as they come, into blocks of tones, to the end.
void AuditionWriter::makeTones() {
    try {
        int64_t made = 0;
        for (;;) {
            Step next;
            if (!take(steps_, next)) break;
            if (next.off < 0) {
                makeUpTo(frames_, made);
                put(full_, Block{0, 0});
                break;
            }
            voice_.step(next.event, next.off);
            makeUpTo(next.off, made);
        }
    } catch (...) {
        failed(std::current_exception());
    }
    put(ended_, 1);
}

void AuditionWriter::makeUpTo(int64_t end, int64_t& made) {
    end = std::min(end, frames_);
    while (made < end) {
        size_t buffer = 0;
        if (!take(free_, buffer)) return;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kAuditionBlock, end - made));
        voice_.fill(made, n, buffers_[buffer].data());
        made += n;
        put(full_, Block{buffer, n});
    }
}

// The blocks in their order, into the file, until the last.
void AuditionWriter::writeBlocks() {
    try {
        for (;;) {
            Block next;
            if (!take(full_, next) || next.frames == 0) break;
            wav_.write(buffers_[next.buffer].data(), next.frames);
            written_.fetch_add(next.frames, std::memory_order_relaxed);
            put(free_, next.buffer);
        }
    } catch (...) {
        failed(std::current_exception());
    }
    put(ended_, 1);
}

} // namespace modhost
