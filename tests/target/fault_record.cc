// The image links with the handler wrapped (target.target.cmake names its symbol).
#include "fault_record.h"
#include "kern/errno.h"

int fault_calls;
int fault_calls_passed;
FaultCall last_fault;
bool fault_recording;

extern "C" int __real__Z9uvm_faultP6vm_mapmii(struct vm_map *, vaddr_t, int, int);

extern "C" int
__wrap__Z9uvm_faultP6vm_mapmii(struct vm_map *map, vaddr_t va, int type, int access)
{
	if (!fault_recording) {
		fault_calls_passed++;
		return __real__Z9uvm_faultP6vm_mapmii(map, va, type, access);
	}
	fault_calls++;
	last_fault = {map, va, access};
	return EFAULT;
}
