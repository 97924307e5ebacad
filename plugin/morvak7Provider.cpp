/*
 * Allocates a separate device on each call and keeps no pointer.
 */
#include "plugin/morvak7Provider.h"

#include "driver/morvak7.h"

KVXSocketDevice* morvak7Provider::create() const { return new morvak7(); }
