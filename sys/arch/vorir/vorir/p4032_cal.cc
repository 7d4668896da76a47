// The P-4032's clock chip sits on the local bus at 0x1ff00000.
#include "vorir/calibration.h"
#include "vorir/p4032var.h"

KERNEL_BEGIN

void
vorir_p4032_cal_timer(bus_space_tag_t t, bus_space_handle_t h)
{
	vorir_cal_timer(t, h, "vorir_p4032_cal_timer");
}

KERNEL_END
