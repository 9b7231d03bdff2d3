// Mixer: four audio inputs, each with its own level, summed to one output.
//
// Style: C++ with a small abstract base class and virtual dispatch behind
// the C entry points; the instance is made with operator new and deleted at
// Close. The library keeps a static catalogue object (with a destructor
// that runs at unload) that owns the pin names as std::string. The mixer
// never sends a pin status report: it only writes its output.
#include <cstring>
#include <new>
#include <string>
#include "records.h"

#if defined(_WIN32)
#define EXPORT extern "C"
#else
#define EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

constexpr int kChannels = 4;

// Names built once at load time; they live until the library is unloaded.
struct Catalogue {
    std::string inputNames[kChannels];
    std::string levelNames[kChannels];
    Catalogue()
    {
        for (int i = 0; i < kChannels; ++i) {
            inputNames[i] = "Input " + std::to_string(i + 1);
            levelNames[i] = "Level " + std::to_string(i + 1);
        }
    }
    ~Catalogue()
    {
        for (auto& s : inputNames) s.clear();
        for (auto& s : levelNames) s.clear();
    }
};
Catalogue g_catalogue;

class Plugin {
public:
    InstanceRecord record;
    HostCallback host;

    Plugin(HostCallback cb, int hostData) : host(cb)
    {
        std::memset(&record, 0, sizeof record);
        record.magic = kInstanceMagic;
        record.version = kInstanceRecordVersion;
        record.hostData = hostData;
        record.object = reinterpret_cast<SEModule_base*>(this);
        record.dispatch = &Plugin::dispatchThunk;
        record.process = &Plugin::processThunk;
        record.event = &Plugin::eventThunk;
        record.sampleRate = 44100.0f;
        record.blockSize = 1024;
    }
    virtual ~Plugin() = default;

    virtual bool describe(int index, PinDescription& d) = 0;
    virtual void open() {}
    virtual void process(int offset, int count) = 0;
    virtual void onEvent(const HostEvent&) {}

private:
    static int SE_CALL dispatchThunk(InstanceRecord* r, int opcode, int index, int value, void* ptr, float opt)
    {
        Plugin* self = reinterpret_cast<Plugin*>(r->object);
        switch (static_cast<DispatchOpcode>(opcode)) {
        case DispatchOpcode::Open: self->open(); return 1;
        case DispatchOpcode::Close: delete self; return 1;
        case DispatchOpcode::SetSampleRate:
            if (opt > 0.0f) r->sampleRate = opt;
            else if (value > 0) r->sampleRate = static_cast<float>(value);
            return 1;
        case DispatchOpcode::SetBlockSize:
            if (value > 0) r->blockSize = value;
            return 1;
        case DispatchOpcode::DescribePin:
            return ptr && self->describe(index, *static_cast<PinDescription*>(ptr)) ? 1 : 0;
        default: return 0;
        }
    }
    static void SE_CALL processThunk(SEModule_base* o, int offset, int count)
    {
        reinterpret_cast<Plugin*>(o)->process(offset, count);
    }
    static void SE_CALL eventThunk(SEModule_base* o, HostEvent* e)
    {
        reinterpret_cast<Plugin*>(o)->onEvent(*e);
    }
};

class Mixer final : public Plugin {
    float* in_[kChannels] = {};
    float level_[kChannels] = {1.0f, 1.0f, 1.0f, 1.0f};
    float* out_ = nullptr;

public:
    using Plugin::Plugin;

    bool describe(int index, PinDescription& d) override
    {
        if (index < 0 || index > 2 * kChannels) return false; // refused: leave the record alone
        d.listText = "";
        d.flags = 0;
        if (index >= 0 && index < kChannels) {
            d.variable = &in_[index];
            d.direction = SE_PIN_IN;
            d.datatype = SE_DATATYPE_AUDIO;
            d.name = g_catalogue.inputNames[index].c_str();
            d.defaultText = "0";
            return true;
        }
        if (index >= kChannels && index < 2 * kChannels) {
            d.variable = &level_[index - kChannels];
            d.direction = SE_PIN_IN;
            d.datatype = SE_DATATYPE_FLOAT;
            d.name = g_catalogue.levelNames[index - kChannels].c_str();
            d.defaultText = "0.25";
            return true;
        }
        if (index == 2 * kChannels) {
            d.variable = &out_;
            d.direction = SE_PIN_OUT;
            d.datatype = SE_DATATYPE_AUDIO;
            d.name = "Mix";
            d.defaultText = "";
            return true;
        }
        return false;
    }

    void process(int offset, int count) override
    {
        float* out = out_ + offset;
        for (int i = 0; i < count; ++i) {
            float acc = 0.0f;
            for (int c = 0; c < kChannels; ++c)
                acc += in_[c][offset + i] * level_[c];
            out[i] = acc;
        }
    }
};

} // namespace

EXPORT int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info)
{
    if (index != 0) return 0;
    info->identifier = "fixture.mixer4";
    info->name = "Mixer 4";
    info->about = "";
    info->flags = 0;
    info->version = 2;
    return 1;
}

EXPORT InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback cb, int hostData)
{
    if (index != 0 || type != 1) return nullptr;
    Mixer* m = new (std::nothrow) Mixer(cb, hostData);
    return m ? &m->record : nullptr;
}
