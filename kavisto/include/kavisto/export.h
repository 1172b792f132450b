// Visibility of the game-facing symbols of the shared library.
#ifndef KAVISTO_EXPORT_H
#define KAVISTO_EXPORT_H

#ifdef _WIN32
/* A DLL that marks any symbol exports only the marked ones. */
#define KAVISTO_EXPORT __declspec(dllexport)
#else
#define KAVISTO_EXPORT __attribute__((visibility("default")))
#endif

/* Abstract interfaces are reached through vtables that every user emits
 * itself. On Windows an exported interface makes the compiler export the
 * type information of every class beside it in an object file, so there
 * they carry no mark. */
#ifdef _WIN32
#define KAVISTO_INTERFACE
#else
#define KAVISTO_INTERFACE KAVISTO_EXPORT
#endif

#ifdef __cplusplus
#define KAVISTO_EXTERN_C extern "C"
#else
#define KAVISTO_EXTERN_C
#endif

#endif  // KAVISTO_EXPORT_H
