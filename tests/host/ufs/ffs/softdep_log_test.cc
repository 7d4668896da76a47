// What a soft-dependency mount sends to the disk, read from the recording disk's log.
#include "softdep_world.h"

using namespace sdworld;
