/*
 * The records and enumerations that cross the boundary between a host and
 * a module instance. Everything here is plain C with fixed 32-bit layouts:
 * every pointer and integer is four bytes, little-endian, and every function
 * pointer uses the C calling convention (SE_CALL).
 *
 * When-lines. Each entry below carries one line saying when it is called:
 *   [any host entry]   from inside any call the host makes into an instance
 *                      (dispatch, event or process), never between them;
 *   [dispatch: X]      from inside the dispatch call for opcode X;
 *   [inside process]   from inside the instance's process call;
 *   [event delivery]   from inside the instance's event call.
 * The host never runs two calls into one instance at the same time.
 *
 * Ownership. Sample buffers belong to the host. The pin table belongs to the
 * instance and ends with it. Texts handed to the host (identifier, names,
 * list and default texts) are static and never freed.
 */
#ifndef PELORIN_FRAME_RECORDS_H
#define PELORIN_FRAME_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define SE_CALL __cdecl
#else
#define SE_CALL
#endif

#ifdef __cplusplus
class SEModule_base;
extern "C" {
#else
typedef struct SEModule_base SEModule_base;
#endif

typedef struct InstanceRecord InstanceRecord;
typedef struct HostEvent HostEvent;
typedef struct ModuleInfoRecord ModuleInfoRecord;

/* The host's one callback for all requests of one instance.
 * [any host entry] record: the requesting instance's own record. */
typedef int(SE_CALL* HostCallback)(InstanceRecord* record, int opcode, int index, int value,
                                   void* ptr, float opt);

/* Called by the host once per block with the record's `object`, the offset of
 * the block's first sample within every pin buffer, and its sample count.
 * [host: process] */
typedef void(SE_CALL* ProcessFunction)(SEModule_base* object, int offset, int count);

/* The record's `dispatch` entry. [host: any time after makeModule] */
typedef int(SE_CALL* DispatchFunction)(InstanceRecord* record, int opcode, int index, int value,
                                       void* ptr, float opt);

/* The record's `event` entry; takes the record's `object`, not the record.
 * [host: between process calls] */
typedef void(SE_CALL* EventFunction)(SEModule_base* object, HostEvent* event);

/* The two exports. */
typedef int(SE_CALL* GetModulePropertiesFunction)(int index, ModuleInfoRecord* info);
typedef InstanceRecord*(SE_CALL* MakeModuleFunction)(int index, int type, HostCallback callback,
                                                     int hostData);

/* Filled by getModuleProperties; owned by the host. */
struct ModuleInfoRecord {
    const char* identifier;
    const char* name;
    const char* about;
    int32_t flags;
    int32_t unused16; /* never written by the module */
    int32_t version;
};

/* The record that one instance and its host share; it lies inside the module
 * object and its address is the instance's handle. */
struct InstanceRecord {
    uint32_t magic;
    int32_t version;
    int32_t hostData; /* the host's own; the module never reads it */
    SEModule_base* object;
    int32_t reserved16;
    DispatchFunction dispatch;
    ProcessFunction process;
    EventFunction event;
    int32_t reserved32[4];
    float sampleRate;
    int32_t blockSize;
};

/* A process function with its three qualifier words. */
typedef struct ProcessFunctionRecord {
    ProcessFunction function;
    int32_t word1;
    int32_t word2;
    int32_t word3;
} ProcessFunctionRecord;

/* The one record of the library that GetProcessFunctionInfo fills. */
typedef struct ProcessFunctionInfo {
    int32_t one;                    /* 1 */
    int32_t recordSize;             /* 16, sizeof(ProcessFunctionRecord) */
    ProcessFunctionRecord* current; /* the asking instance's installed record */
    int32_t zero;                   /* 0 */
} ProcessFunctionInfo;

/* Passed by the host to the event entry; the module never writes it. */
struct HostEvent {
    int32_t clock;
    int32_t type; /* HostEventType */
    int32_t value;
    int32_t value2; /* only the low 16 bits are read, unsigned */
    int32_t extra;  /* a pin index, or the handle of an operation */
};

/* How a module declares one pin; filled by describePin, owned by the caller. */
typedef struct PinDescription {
    void* variable;
    int32_t direction; /* PinDirection */
    int32_t datatype;  /* PinDatatype */
    const char* name;
    const char* defaultText;
    const char* listText;
    int32_t flags;
    int32_t reserved;
} PinDescription;

#ifdef __cplusplus
}

#include <cstdint>

constexpr uint32_t kInstanceMagic = 0x5345507Bu; // the bytes 7B 50 45 53, "{PES"
constexpr int32_t kInstanceRecordVersion = 1;

// What the module asks of the host: the `opcode` of a HostCallback call.
enum class HostRequest : int32_t {
    SetPinStatus = 0,           // index: pin, value: Changed, ptr: the sample clock as a number
    GetSampleClock = 3,         // result: the current sample clock
    GetPinBuffer = 7,           // index: pin; result: address of the pin's sample block
    GetBufferStartClock = 8,    // index: pin; result: clock of the first sample of that block
    RequestSleep = 10,          // result ignored
    GetPinCount = 14,           // result: pins the host keeps; 0 or less means no pin table
    ProcessFunctionChanged = 22 // the host re-reads record.process; result ignored
};

// What the host asks of an instance: the `opcode` of its dispatch entry.
// Every other value answers 0 and runs nothing.
enum class DispatchOpcode : int32_t {
    Open = 0,
    Close = 1,
    SetSampleRate = 2,
    SetBlockSize = 3,
    DescribePin = 6,
    NotifyCount = 8,
    NotifyValue = 12,
    GetProcessFunctionInfo = 13
};

// The `type` of a HostEvent. Every other value is ignored.
enum class HostEventType : int32_t { PinStatusChange = 0, ShortEvent = 2, RunOperation = 21 };

// The state of a pin's signal. Changed is one-shot; 2 and above count as moving.
enum class PinStatus : int32_t { Idle = 0, Changed = 1, Streaming = 2 };

enum class PinDirection : int32_t { In = 0, Out = 1 };

enum class PinDatatype : int32_t { Choice = 0, Byte = 4, Audio = 5, Float = 6, Int = 8 };

// Bits of PinDescription::flags; no other bit is looked at.
enum PinFlag : int32_t {
    RepeatLast = 0x8,    // the last description also stands for every further pin
    NoRecord = 0x400,    // no record in the pin table, no pin index
    ForceRecord = 0x8000 // cancels NoRecord
};

inline constexpr int32_t toInt(HostRequest r) { return static_cast<int32_t>(r); }
inline constexpr int32_t toInt(DispatchOpcode o) { return static_cast<int32_t>(o); }
inline constexpr int32_t toInt(HostEventType t) { return static_cast<int32_t>(t); }
inline constexpr int32_t toInt(PinStatus s) { return static_cast<int32_t>(s); }
inline constexpr int32_t toInt(PinDirection d) { return static_cast<int32_t>(d); }
inline constexpr int32_t toInt(PinDatatype d) { return static_cast<int32_t>(d); }

#define SE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define SE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The layouts are fixed for 32-bit pointers: pin them. */
#if UINTPTR_MAX == 0xFFFFFFFFu
SE_STATIC_ASSERT(sizeof(ModuleInfoRecord) == 24, "ModuleInfoRecord is 24 bytes");
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, identifier) == 0, "identifier at 0");
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, name) == 4, "name at 4");
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, about) == 8, "about at 8");
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, flags) == 12, "flags at 12");
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, version) == 20, "version at 20");

SE_STATIC_ASSERT(sizeof(InstanceRecord) == 56, "InstanceRecord is 56 bytes");
SE_STATIC_ASSERT(offsetof(InstanceRecord, magic) == 0, "magic at 0");
SE_STATIC_ASSERT(offsetof(InstanceRecord, version) == 4, "version at 4");
SE_STATIC_ASSERT(offsetof(InstanceRecord, hostData) == 8, "hostData at 8");
SE_STATIC_ASSERT(offsetof(InstanceRecord, object) == 12, "object at 12");
SE_STATIC_ASSERT(offsetof(InstanceRecord, reserved16) == 16, "reserved at 16");
SE_STATIC_ASSERT(offsetof(InstanceRecord, dispatch) == 20, "dispatch at 20");
SE_STATIC_ASSERT(offsetof(InstanceRecord, process) == 24, "process at 24");
SE_STATIC_ASSERT(offsetof(InstanceRecord, event) == 28, "event at 28");
SE_STATIC_ASSERT(offsetof(InstanceRecord, reserved32) == 32, "reserved words at 32");
SE_STATIC_ASSERT(offsetof(InstanceRecord, sampleRate) == 48, "sampleRate at 48");
SE_STATIC_ASSERT(offsetof(InstanceRecord, blockSize) == 52, "blockSize at 52");

SE_STATIC_ASSERT(sizeof(ProcessFunctionRecord) == 16, "ProcessFunctionRecord is 16 bytes");
SE_STATIC_ASSERT(offsetof(ProcessFunctionRecord, function) == 0, "function at 0");
SE_STATIC_ASSERT(offsetof(ProcessFunctionRecord, word1) == 4, "word1 at 4");
SE_STATIC_ASSERT(offsetof(ProcessFunctionRecord, word2) == 8, "word2 at 8");
SE_STATIC_ASSERT(offsetof(ProcessFunctionRecord, word3) == 12, "word3 at 12");

SE_STATIC_ASSERT(sizeof(ProcessFunctionInfo) == 16, "ProcessFunctionInfo is 16 bytes");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, recordSize) == 4, "recordSize at 4");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, current) == 8, "current at 8");
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, zero) == 12, "zero at 12");

SE_STATIC_ASSERT(sizeof(HostEvent) == 20, "HostEvent is 20 bytes");
SE_STATIC_ASSERT(offsetof(HostEvent, clock) == 0, "clock at 0");
SE_STATIC_ASSERT(offsetof(HostEvent, type) == 4, "type at 4");
SE_STATIC_ASSERT(offsetof(HostEvent, value) == 8, "value at 8");
SE_STATIC_ASSERT(offsetof(HostEvent, value2) == 12, "value2 at 12");
SE_STATIC_ASSERT(offsetof(HostEvent, extra) == 16, "extra at 16");

SE_STATIC_ASSERT(sizeof(PinDescription) == 32, "PinDescription is 32 bytes");
SE_STATIC_ASSERT(offsetof(PinDescription, variable) == 0, "variable at 0");
SE_STATIC_ASSERT(offsetof(PinDescription, direction) == 4, "direction at 4");
SE_STATIC_ASSERT(offsetof(PinDescription, datatype) == 8, "datatype at 8");
SE_STATIC_ASSERT(offsetof(PinDescription, name) == 12, "name at 12");
SE_STATIC_ASSERT(offsetof(PinDescription, defaultText) == 16, "defaultText at 16");
SE_STATIC_ASSERT(offsetof(PinDescription, listText) == 20, "listText at 20");
SE_STATIC_ASSERT(offsetof(PinDescription, flags) == 24, "flags at 24");
SE_STATIC_ASSERT(offsetof(PinDescription, reserved) == 28, "reserved at 28");
#endif

#endif /* PELORIN_FRAME_RECORDS_H */
