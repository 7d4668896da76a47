// The P-5064's clock chip sits at the PCI I/O ports 0x70-0x71.
#include "vorir/calibration.h"
#include "vorir/p5064var.h"

KERNEL_BEGIN

void
vorir_p5064_cal_timer(bus_space_tag_t t, bus_space_handle_t h)
{
	vorir_cal_timer(t, h, "vorir_p5064_cal_timer");
}

KERNEL_END
