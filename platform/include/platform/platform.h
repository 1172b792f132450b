/* The operating-system layer: everything above it reaches the system only
 * through these headers, so another platform can replace this folder alone. */
#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/debug_output.h"
#include "platform/display.h"
#include "platform/file.h"
#include "platform/ipc.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/text.h"
#include "platform/thread.h"

#endif
