/*
 * The slot invariants of an amap for the host tests: every used slot is on the used list at
 * its recorded position and the count matches. Include after GoogleTest and kernel headers.
 */
#ifndef _TESTS_HOST_UVM_UVM_AMAP_CHECK_H_
#define _TESTS_HOST_UVM_UVM_AMAP_CHECK_H_

#include "uvm/uvm_amap.h"

namespace uvmfake {
inline void
check_amap_slots(const struct vx::amap *am)
{
	int used = 0;
	for (int s = 0; s < am->am_nvalid; s++) {
		if (am->am_anons[s] == nullptr)
			continue;
		used++;
		ASSERT_LT(am->am_usepos[s], am->am_nused);
		ASSERT_EQ(am->am_uselist[am->am_usepos[s]], s);
	}
	ASSERT_EQ(used, am->am_nused);
}
} // namespace uvmfake

#endif
