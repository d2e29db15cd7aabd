/*
 * init always succeeds by returning false, and release does nothing.
 */
#include "extreme_finder.h"

bool ExtremeFinder::init() { return false; }

void ExtremeFinder::release() {}
