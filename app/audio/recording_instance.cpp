/*
 * Defines a single namespace-scope Recording object for the whole program.
 */
#include "app/audio/recording.h"

Recording recording;
