/* Sizes and offsets of the boundary records as one compiler saw them, so
 * that the C and the C++ view of frame/records.h can be compared. */
#ifndef PELORIN_TESTS_FRAME_LAYOUT_FACTS_H
#define PELORIN_TESTS_FRAME_LAYOUT_FACTS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LayoutFact {
    const char* name; /* "Record.field", or "Record" for its size */
    size_t value;
} LayoutFact;

/* The facts as the C compiler computed them; `count` receives their number. */
const LayoutFact* layoutFactsFromC(int* count);

#ifdef __cplusplus
}
#endif

#endif
