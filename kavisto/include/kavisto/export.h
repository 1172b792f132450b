// Visibility of the game-facing symbols of the shared library.
#ifndef KAVISTO_EXPORT_H
#define KAVISTO_EXPORT_H

#define KAVISTO_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KAVISTO_EXTERN_C extern "C"
#else
#define KAVISTO_EXTERN_C
#endif

#endif  // KAVISTO_EXPORT_H
