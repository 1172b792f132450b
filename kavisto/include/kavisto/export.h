// Visibility of the game-facing symbols of the shared library.
#ifndef KAVISTO_EXPORT_H
#define KAVISTO_EXPORT_H

#ifdef _WIN32
/* A DLL that marks any symbol exports only the marked ones. */
#define KAVISTO_EXPORT __declspec(dllexport)
#else
#define KAVISTO_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define KAVISTO_EXTERN_C extern "C"
#else
#define KAVISTO_EXTERN_C
#endif

#endif  // KAVISTO_EXPORT_H
