/*
 * Defines the process-wide media geometry; its zero starting values fit no media type, so media
 * pieces are coded by LZ until geometry is set.
 */
#include "blocks/MediaGlobals.h"

uint32_t MediaWidth = 0;
uint32_t MediaHeight = 0;
uint32_t MediaChannels = 0;
uint32_t MediaSampleSize = 0;
