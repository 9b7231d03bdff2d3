// Eight-channel summing strip: each channel has an audio input and a level,
// summed into one output. Pin names are numbered per channel.
//
// Fixture fault: the numbered pin names ("Ch 1", "Level 1", ...) are
// std::string members of the instance, and DescribePin hands the host their
// c_str(); the texts die with the instance at Close instead of staying for as
// long as the library is loaded.
#include <cstdint>
#include <new>
#include <string>
#include "records.h"

#if defined(_WIN32)
// C linkage keeps the two entry points unmangled, so a host can look them up by their plain names.
#define STRIP_EXPORT extern "C" __declspec(dllexport)
#else
#define STRIP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Sizes the per-channel arrays and also fixes the pin layout, so changing it moves the index of
// the level pins and of the output.
constexpr int kChannels = 8;

// One instance of the strip, with the record handed to the host embedded in it. describe gives out
// the addresses of in, level and out, and process then works directly on whatever those variables
// hold.
struct ChannelStrip {
    InstanceRecord rec{};
    HostCallback host = nullptr;
    float* in[kChannels] = {};
    float level[kChannels] = {};
    float* out = nullptr;
    std::string inputName[kChannels];
    std::string levelName[kChannels];

    // Channels count from 0 in the arrays but from 1 in the pin texts, so in[0] is shown as "Ch
    // 1". Levels start at 1.0, matching the default text "1" of their pins.
    ChannelStrip()
    {
        for (int c = 0; c < kChannels; ++c) {
            inputName[c] = "Ch " + std::to_string(c + 1);
            levelName[c] = "Level " + std::to_string(c + 1);
            level[c] = 1.0f;
        }
    }

    // Maps a flat pin index to a variable: 0 to 7 are the audio inputs, 8 to 15 the levels and 16
    // the sum. Returns 1 for a known pin and 0 for any other index.
    int describe(int index, PinDescription* d)
    {
        d->listText = "";
        d->flags = 0;
        if (index >= 0 && index < kChannels) {
            d->variable = &in[index]; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Audio);
            d->name = inputName[index].c_str(); d->defaultText = "0";
            return 1;
        }
        if (index >= kChannels && index < 2 * kChannels) {
            // Level pins follow directly after the inputs, so index 10 becomes channel 2, which is
            // level[2], named "Level 3".
            const int c = index - kChannels;
            d->variable = &level[c]; d->direction = toInt(PinDirection::In); d->datatype = toInt(PinDatatype::Float);
            d->name = levelName[c].c_str(); d->defaultText = "1";
            return 1;
        }
        if (index == 2 * kChannels) {
            d->variable = &out; d->direction = toInt(PinDirection::Out); d->datatype = toInt(PinDatatype::Audio);
            d->name = "Sum"; d->defaultText = "";
            return 1;
        }
        return 0;
    }

    // Handles samples offset to offset + count - 1, using the same index for inputs and output.
    // The buffer pointers are dereferenced without a null check, so in and out must be set for all
    // channels before the first call.
    void process(int offset, int count)
    {
        for (int i = offset; i < offset + count; ++i) {
            float s = 0.0f;
            for (int c = 0; c < kChannels; ++c)
                s += in[c][i] * level[c];
            // The sum is neither scaled nor limited: eight inputs at 1.0 with levels at 1.0 give
            // 8.0.
            out[i] = s;
        }
    }
};

void SE_CALL stripProcess(SEModule_base* obj, int offset, int count)
{
    reinterpret_cast<ChannelStrip*>(obj)->process(offset, count);
}

void SE_CALL stripEvent(SEModule_base*, HostEvent*) {}

int SE_CALL stripDispatch(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
{
    auto* s = reinterpret_cast<ChannelStrip*>(r->object);
    switch (static_cast<DispatchOpcode>(opcode)) {
    case DispatchOpcode::Close:
        // The record r lies inside the object being deleted, so neither r nor s may be used after
        // this.
        delete s;
        return 1;
    case DispatchOpcode::SetSampleRate:
        r->sampleRate = opt;
        return 0;
    case DispatchOpcode::SetBlockSize:
        r->blockSize = value;
        return 0;
    case DispatchOpcode::DescribePin:
        return s->describe(index, static_cast<PinDescription*>(ptr));
    // Open ends up here as well, since the strip keeps no running state that would have to be
    // reset.
    default:
        return 0;
    }
}

} // namespace

STRIP_EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0)
        return 0;
    info->identifier = "harbour.channelstrip8";
    info->name = "Channel Strip 8";
    info->about = "Eight channels summed";
    info->flags = 0;
    info->version = 1;
    return 1;
}

STRIP_EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData)
{
    if (index != 0 || type != 1)
        return nullptr;
    // The nothrow form turns a failed allocation of the object into a null pointer, which is
    // passed on to the caller as a null record.
    auto* s = new (std::nothrow) ChannelStrip();
    if (!s)
        return nullptr;
    s->rec.magic = kInstanceMagic;
    s->rec.version = kInstanceRecordVersion;
    s->rec.hostData = hostData;
    // The callbacks get back to the instance by casting this pointer, so it has to hold the
    // address of the ChannelStrip itself.
    s->rec.object = reinterpret_cast<SEModule_base*>(s);
    s->rec.dispatch = stripDispatch;
    s->rec.process = stripProcess;
    s->rec.event = stripEvent;
    s->rec.sampleRate = 44100.0f;
    s->rec.blockSize = 1024;
    s->host = callback;
    return &s->rec;
}
