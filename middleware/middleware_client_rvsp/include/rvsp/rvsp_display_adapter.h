/* Which display adapter drives the monitor that a services answer names. */
#ifndef RVSP_RVSP_DISPLAY_ADAPTER_H
#define RVSP_RVSP_DISPLAY_ADAPTER_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Walks the adapters of the display table in order and, for each, its
 * monitors; the first monitor whose device interface name, with every '#'
 * made '\' and upper-cased, contains display_text (case-sensitive) gives its
 * adapter's device name. Writes output (with its zero) only then and returns
 * true; false for a null text, no match, or a name that does not fit. */
bool rvsp_find_display_adapter(char* output, size_t output_size, const char* display_text);

#ifdef __cplusplus
}
#endif

#endif
