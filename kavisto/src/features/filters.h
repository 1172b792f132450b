// The API object's view of the filters; the class is a public header so that
// its tests can reach it.
#pragma once
#include "kavisto/filters.h"
