// The time-stamp counter the host serves: the sequence itself, and what a
// module reads through the ABI inside the host's calls and what everything
// else reads beside them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <x86intrin.h>

#include "host/counter_trap.h"
#include "host/driver.h"
#include "host/time_stamp_counter.h"

#if !defined(_WIN32)
#include <csetjmp>
#include <csignal>
#endif

namespace {

using host::TimeStampCounter;

// Reads and moves of the clock at random, seeded: every read lies above the
// one before, by a read's cost plus the whole ticks of every sample between
// them, and the same seed gives the same values.
TEST(TimeStampCounter, ReadsRiseByTheirCostAndTheSamplesBetweenThemAndRepeatForTheSeed) {
    std::mt19937 random(20270102);
    for (int run = 0; run < 200; ++run) {
        const uint32_t seed = random();
        TimeStampCounter a(seed), b(seed);
        const float rate = static_cast<float>(std::uniform_int_distribution<int>(1000, 384000)(random));
        uint64_t last = a.value();
        uint64_t samples = 0;
        for (int step = 0; step < 100; ++step) {
            if (random() % 3 == 0) {
                const uint32_t n = random() % 5000;
                a.advance(n, rate);
                b.advance(n, rate);
                samples += n;
                continue;
            }
            const uint64_t read = a.read();
            ASSERT_EQ(read, b.read());
            ASSERT_EQ(read - last, TimeStampCounter::kTicksPerRead +
                                       samples * (TimeStampCounter::kTicksPerSecond / static_cast<uint64_t>(rate)));
            last = read;
            samples = 0;
        }
    }
}

// Different seeds seed a module differently: the low words a module takes
// its seed from differ for every seed of a thousand, and the counter stands
// where a machine that has been up a while would have it.
TEST(TimeStampCounter, EverySeedStartsTheLowWordElsewhere) {
    std::set<uint32_t> lows;
    for (uint32_t seed = 0; seed < 1000; ++seed) {
        TimeStampCounter c(seed);
        EXPECT_GE(c.value(), 600 * TimeStampCounter::kTicksPerSecond);
        lows.insert(static_cast<uint32_t>(c.read()));
    }
    EXPECT_EQ(lows.size(), 1000u);
}

class CounterTrap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!host::canTrapCounter()) GTEST_SKIP() << host::counterTrapRefusal();
        library = host::ModuleLibrary::load(host::modulePathBeside("counter_probe"));
    }

    host::HostOptions options(TimeStampCounter* counter) {
        host::HostOptions o;
        o.blockSize = 64;
        o.counter = counter;
        return o;
    }

    static uint64_t madeWith(host::Host& h) {
        return static_cast<uint32_t>(h.dispatch(100)) | static_cast<uint64_t>(static_cast<uint32_t>(h.dispatch(101)))
                                                            << 32;
    }

    static std::vector<uint32_t> lowWords(host::Host& h) {
        std::vector<uint32_t> words(static_cast<size_t>(h.blockSize()));
        std::memcpy(words.data(), h.buffer(0), words.size() * sizeof(uint32_t));
        return words;
    }

    std::unique_ptr<host::ModuleLibrary> library;
};

// What the module reads when it is made and on every sample is the host's
// counter: the reads in the order it makes them, moved on with the clock.
TEST_F(CounterTrap, TheModuleReadsTheHostsCounterWhenMadeAndInEveryCall) {
    TimeStampCounter counter(7);
    TimeStampCounter expected(7);
    host::Host h(*library, options(&counter));
    EXPECT_EQ(madeWith(h), expected.read());
    h.open();
    for (int block = 0; block < 3; ++block) {
        h.processBlock();
        const std::vector<uint32_t> words = lowWords(h);
        for (size_t i = 0; i < words.size(); ++i)
            ASSERT_EQ(words[i], static_cast<uint32_t>(expected.read())) << "block " << block << ", sample " << i;
        expected.advance(64, 44100.0f); // the clock the next call starts at
    }
}

// The same seed gives the same reads; two instances made one after the
// other on one counter read different values, as on a real machine.
TEST_F(CounterTrap, TheSameSeedReadsTheSameAndALaterInstanceReadsLater) {
    TimeStampCounter first(11), again(11), other(12);
    host::Host a(*library, options(&first));
    host::Host b(*library, options(&again));
    host::Host c(*library, options(&other));
    EXPECT_EQ(madeWith(a), madeWith(b));
    EXPECT_NE(madeWith(a), madeWith(c));
    host::Host later(*library, options(&first));
    EXPECT_GT(madeWith(later), madeWith(a));
    // Without a counter the module reads the processor's.
    const uint64_t before = __rdtsc();
    host::Host plain(*library, options(nullptr));
    EXPECT_GE(madeWith(plain), before);
    EXPECT_LE(madeWith(plain), __rdtsc());
}

// The host's own code reads the real counter: between calls, and inside a
// call in the callback it answers the module from.
class ReadsInTheCallback final : public host::RequestObserver {
public:
    void onRequest(const host::Request&) noexcept override {
        read = __rdtsc();
        clock = std::chrono::steady_clock::now(); // the system's clock reads the counter too
        // A thread started here takes the trap over from this one, as the
        // system does; it reads the real counter all the same.
        if (thread) std::thread([this] { threadRead = __rdtsc(); }).join();
    }
    uint64_t read = 0;
    std::chrono::steady_clock::time_point clock;
    bool thread = false;
    uint64_t threadRead = 0;
};

TEST_F(CounterTrap, TheHostsOwnCodeReadsTheRealCounterInsideAndBetweenCalls) {
    TimeStampCounter counter(3);
    host::Host h(*library, options(&counter));
    ReadsInTheCallback callback;
    h.setObserver(&callback);
    h.open();
    for (int block = 0; block < 5; ++block) {
        const auto clockBefore = std::chrono::steady_clock::now();
        const uint64_t before = __rdtsc();
        h.processBlock();
        const uint64_t after = __rdtsc();
        const auto clockAfter = std::chrono::steady_clock::now();
        EXPECT_GE(callback.read, before);
        EXPECT_LE(callback.read, after);
        EXPECT_TRUE(callback.clock >= clockBefore && callback.clock <= clockAfter) << "block " << block;
        if (callback.thread) {
            EXPECT_GE(callback.threadRead, before);
            EXPECT_LE(callback.threadRead, after);
        }
        callback.thread = block % 2 == 0;
        EXPECT_EQ(lowWords(h)[0], static_cast<uint32_t>(counter.value() - 63 * TimeStampCounter::kTicksPerRead));
    }
}

#if !defined(_WIN32)
sigjmp_buf backHere;
volatile sig_atomic_t faults = 0;

void onFault(int, siginfo_t* info, void*) {
    faults = faults + 1;
    EXPECT_EQ(info->si_addr, nullptr);
    siglongjmp(backHere, 1);
}

// A fault inside a call that is no counter read reaches the handler that
// was there before the host put its own in place, with what it says.
TEST_F(CounterTrap, AnyOtherFaultInsideACallReachesTheHandlerThatWasThere) {
    struct sigaction mine {
    }, before{};
    mine.sa_sigaction = &onFault;
    mine.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigaction(SIGSEGV, &mine, &before);
    {
        TimeStampCounter counter(5);
        host::Host h(*library, options(&counter));
        h.open();
        faults = 0;
        if (sigsetjmp(backHere, 1) == 0) h.sendEvent(toInt(HostEventType::ShortEvent), 0, 0, 0);
        host::stopServingCounter(); // the call never returned to end it
        EXPECT_EQ(faults, 1);
        // The counter is still served in the next call.
        h.processBlock();
        EXPECT_EQ(lowWords(h)[63], static_cast<uint32_t>(counter.value()));
    }
    sigaction(SIGSEGV, &before, nullptr);
}

#if GTEST_HAS_DEATH_TEST
// With no handler before it, such a fault ends the program by the signal, as it did.
TEST_F(CounterTrap, WithNoHandlerBeforeAFaultInsideACallStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct sigaction none {};
            none.sa_handler = SIG_DFL;
            sigaction(SIGSEGV, &none, nullptr);
            TimeStampCounter counter(5);
            host::Host h(*library, options(&counter));
            h.sendEvent(toInt(HostEventType::ShortEvent), 0, 0, 0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}
#endif
#endif

} // namespace
