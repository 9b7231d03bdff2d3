/* frame/records.h compiled as C: its records, their layout checks and the
 * interface's numbers must all compile in a C translation unit. */
#include "frame/records.h"
