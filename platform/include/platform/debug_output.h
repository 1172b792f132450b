/* The debug-output sink: where diagnostic text of the library goes. */
#ifndef PLATFORM_DEBUG_OUTPUT_H
#define PLATFORM_DEBUG_OUTPUT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes a text to the debug output exactly as given (no newline is added).
 * Silent by default; when the environment variable OVREN_DEBUG_OUTPUT is
 * "stderr" the text goes to standard error, when it is any other non-empty
 * value, it is appended to the file of that path. While a capture hook is
 * installed, the hook receives every text instead. Thread-safe; null is
 * ignored. */
void platform_debug_output(const char* text);

/* Receives each text written to the debug output while installed. */
typedef void (*platform_debug_capture_fn)(void* context, const char* text);

/* Installs a capture hook (null removes it). The hook is called under the
 * sink's lock, one text at a time, on the writing thread; it must not write to
 * the debug output itself. */
void platform_debug_output_set_capture(platform_debug_capture_fn hook, void* context);

/* Reads OVREN_DEBUG_OUTPUT again (it is otherwise read once, at the first
 * write) and closes a file opened for the former setting. */
void platform_debug_output_reconfigure(void);

#ifdef __cplusplus
}
#endif

#endif
