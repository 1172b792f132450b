// The API object's view of the features; the classes are public headers so
// that their tests can reach them.
#pragma once
#include "kavisto/features.h"
