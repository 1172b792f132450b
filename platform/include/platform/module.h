/* Loading shared libraries at run time. */
#ifndef PLATFORM_MODULE_H
#define PLATFORM_MODULE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct platform_module_t platform_module_t;

/* Writes the file name under which a module name is looked up. On Windows
 * that is the name itself. On POSIX a name ending in ".dll" (any letter case)
 * NAME.dll becomes libNAME.so (a folder part in front of it is kept) and any
 * other name is copied unchanged. Returns the length written, or 0 (writing
 * an empty text when size > 0) when it does not fit. */
size_t platform_module_file_name(const char* name, char* out, size_t size);

/* Loads a shared library by name (mapped as by platform_module_file_name).
 * A name without a folder is looked for first in the folder of the library
 * (or program) that contains this layer, then on the loader's usual search
 * path; a name with a folder is loaded from there only. Returns a handle, or
 * null when no such library could be loaded. Each successful load needs one
 * platform_module_unload. */
platform_module_t* platform_module_load(const char* name);

/* The address of an exported symbol of a loaded module, or null when the
 * module is null or does not export it. */
void* platform_module_symbol(platform_module_t* module, const char* symbol);

/* Releases a handle from platform_module_load; null is ignored. */
void platform_module_unload(platform_module_t* module);

/* Writes the absolute folder (without a trailing separator) of the library
 * or program that contains this layer, even when it was loaded by a relative
 * name. Returns its length, or 0 when unknown or too long. */
size_t platform_module_own_folder(char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
