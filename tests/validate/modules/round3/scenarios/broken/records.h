/*
 * The records and enumerations that cross the boundary between a host and
 * a module instance. Everything here is plain C with fixed 32-bit layouts:
 * every pointer and integer is four bytes, little-endian, and every function
 * pointer uses the C calling convention (SE_CALL).
 *
 * When-lines. Each entry here, and each operation of the frame and the
 * module that a host call reaches, carries one line saying when it is
 * called, in these words only:
 *   [any time]         by the host, whenever it likes, with or without an
 *                      instance (the library's exports);
 *   [host entry: X]    by the host itself, as one of its calls into an
 *                      instance (dispatch, event or process); X says when
 *                      the host may make it;
 *   [any host entry]   from inside any call the host makes into an instance
 *                      (dispatch, event or process), never between them;
 *   [dispatch: X]      from inside the dispatch call for opcode X; several
 *                      opcodes stand with commas, `any` is every opcode;
 *   [inside process]   from inside the instance's process call;
 *   [event delivery]   from inside the instance's event call;
 *   [never called]     a spare slot that nothing calls.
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
typedef int(SE_CALL* HostCallback)(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt);

/* Called by the host once per block with the record's `object`, the offset of
 * the block's first sample within every pin buffer, and its sample count.
 * [host entry: once per block] */
typedef void(SE_CALL* ProcessFunction)(SEModule_base* object, int offset, int count);

/* The record's `dispatch` entry. [host entry: any time after makeModule, until Close] */
typedef int(SE_CALL* DispatchFunction)(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt);

/* The record's `event` entry; takes the record's `object`, not the record.
 * [host entry: between process calls] */
typedef void(SE_CALL* EventFunction)(SEModule_base* object, HostEvent* event);

/* The two exports. */
typedef int(SE_CALL* GetModulePropertiesFunction)(int index, ModuleInfoRecord* info);
typedef InstanceRecord*(SE_CALL* MakeModuleFunction)(int index, int type, HostCallback callback, int hostData);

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

/* The numbers of the interface, as C enumerations with explicit values; a
 * record field or argument that holds one has the fixed-width type beside
 * it. C++ code uses the scoped wrappers further down, which take their
 * values from these. */

/* The first word of every InstanceRecord: the bytes 7B 50 45 53, "{PES". */
enum { SE_INSTANCE_MAGIC = 0x5345507B, SE_INSTANCE_RECORD_VERSION = 1 };

/* What the module asks of the host: the `opcode` of a HostCallback call. */
typedef int32_t SEHostRequest;
enum {
    SE_REQUEST_SET_PIN_STATUS = 0,           /* index: pin, value: Changed, ptr: the sample clock as a number */
    SE_REQUEST_GET_SAMPLE_CLOCK = 3,         /* result: the current sample clock */
    SE_REQUEST_GET_PIN_BUFFER = 7,           /* index: pin; result: address of the pin's sample block */
    SE_REQUEST_GET_BUFFER_START_CLOCK = 8,   /* index: pin; result: clock of the first sample of that block */
    SE_REQUEST_SLEEP = 10,                   /* result ignored */
    SE_REQUEST_GET_PIN_COUNT = 14,           /* result: pins the host keeps; 0 or less means no pin table */
    SE_REQUEST_PROCESS_FUNCTION_CHANGED = 22 /* the host re-reads record.process; result ignored */
};

/* What the host asks of an instance: the `opcode` of its dispatch entry.
 * Every other value answers 0 and runs nothing. */
typedef int32_t SEDispatchOpcode;
enum {
    SE_DISPATCH_OPEN = 0,
    SE_DISPATCH_CLOSE = 1,
    SE_DISPATCH_SET_SAMPLE_RATE = 2,
    SE_DISPATCH_SET_BLOCK_SIZE = 3,
    SE_DISPATCH_DESCRIBE_PIN = 6,
    SE_DISPATCH_NOTIFY_COUNT = 8,
    SE_DISPATCH_NOTIFY_VALUE = 12,
    SE_DISPATCH_GET_PROCESS_FUNCTION_INFO = 13
};

/* HostEvent::type. Every other value is ignored. */
typedef int32_t SEHostEventType;
enum { SE_EVENT_PIN_STATUS_CHANGE = 0, SE_EVENT_SHORT = 2, SE_EVENT_RUN_OPERATION = 21 };

/* The state of a pin's signal. Changed is one-shot; 2 and above count as moving. */
typedef int32_t SEPinStatus;
enum { SE_PIN_STATUS_IDLE = 0, SE_PIN_STATUS_CHANGED = 1, SE_PIN_STATUS_STREAMING = 2 };

/* PinDescription::direction. */
typedef int32_t SEPinDirection;
enum { SE_PIN_IN = 0, SE_PIN_OUT = 1 };

/* PinDescription::datatype. */
typedef int32_t SEPinDatatype;
enum {
    SE_DATATYPE_CHOICE = 0,
    SE_DATATYPE_BYTE = 4,
    SE_DATATYPE_AUDIO = 5,
    SE_DATATYPE_FLOAT = 6,
    SE_DATATYPE_INT = 8
};

/* Bits of PinDescription::flags; no other bit is looked at. */
typedef int32_t SEPinFlags;
enum {
    SE_PIN_FLAG_REPEAT_LAST = 0x8,    /* the last description also stands for every further pin */
    SE_PIN_FLAG_NO_RECORD = 0x400,    /* no record in the pin table, no pin index */
    SE_PIN_FLAG_FORCE_RECORD = 0x8000 /* cancels NO_RECORD */
};

#ifdef __cplusplus
}

#include <cstdint>

constexpr uint32_t kInstanceMagic = SE_INSTANCE_MAGIC;
constexpr int32_t kInstanceRecordVersion = SE_INSTANCE_RECORD_VERSION;

enum class HostRequest : SEHostRequest {
    SetPinStatus = SE_REQUEST_SET_PIN_STATUS,
    GetSampleClock = SE_REQUEST_GET_SAMPLE_CLOCK,
    GetPinBuffer = SE_REQUEST_GET_PIN_BUFFER,
    GetBufferStartClock = SE_REQUEST_GET_BUFFER_START_CLOCK,
    RequestSleep = SE_REQUEST_SLEEP,
    GetPinCount = SE_REQUEST_GET_PIN_COUNT,
    ProcessFunctionChanged = SE_REQUEST_PROCESS_FUNCTION_CHANGED
};
enum class DispatchOpcode : SEDispatchOpcode {
    Open = SE_DISPATCH_OPEN,
    Close = SE_DISPATCH_CLOSE,
    SetSampleRate = SE_DISPATCH_SET_SAMPLE_RATE,
    SetBlockSize = SE_DISPATCH_SET_BLOCK_SIZE,
    DescribePin = SE_DISPATCH_DESCRIBE_PIN,
    NotifyCount = SE_DISPATCH_NOTIFY_COUNT,
    NotifyValue = SE_DISPATCH_NOTIFY_VALUE,
    GetProcessFunctionInfo = SE_DISPATCH_GET_PROCESS_FUNCTION_INFO
};
enum class HostEventType : SEHostEventType {
    PinStatusChange = SE_EVENT_PIN_STATUS_CHANGE,
    ShortEvent = SE_EVENT_SHORT,
    RunOperation = SE_EVENT_RUN_OPERATION
};
enum class PinStatus : SEPinStatus {
    Idle = SE_PIN_STATUS_IDLE,
    Changed = SE_PIN_STATUS_CHANGED,
    Streaming = SE_PIN_STATUS_STREAMING
};
enum class PinDirection : SEPinDirection { In = SE_PIN_IN, Out = SE_PIN_OUT };
enum class PinDatatype : SEPinDatatype {
    Choice = SE_DATATYPE_CHOICE,
    Byte = SE_DATATYPE_BYTE,
    Audio = SE_DATATYPE_AUDIO,
    Float = SE_DATATYPE_FLOAT,
    Int = SE_DATATYPE_INT
};
// Unscoped, so that flags combine with | into PinDescription::flags.
enum PinFlag : SEPinFlags {
    RepeatLast = SE_PIN_FLAG_REPEAT_LAST,
    NoRecord = SE_PIN_FLAG_NO_RECORD,
    ForceRecord = SE_PIN_FLAG_FORCE_RECORD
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
SE_STATIC_ASSERT(offsetof(ModuleInfoRecord, unused16) == 16, "unused word at 16");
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
SE_STATIC_ASSERT(offsetof(ProcessFunctionInfo, one) == 0, "one at 0");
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
SE_STATIC_ASSERT(sizeof(HostCallback) == 4 && sizeof(ProcessFunction) == 4, "function pointers are 4 bytes");
#endif

#endif /* PELORIN_FRAME_RECORDS_H */
